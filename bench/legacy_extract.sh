#!/usr/bin/env bash
# Extraction of the corpus archives with shrunk and imploded members: `quilarc x` against
# `unzip` extracting the same archives, interleaved in the same run. Each archive is extracted
# ROUNDS times by each tool into a fresh directory; the medians are compared. A ratio (unzip
# time / quilarc time) of 1.00 or more means quilarc is at least as fast.
#
#   bash bench/legacy_extract.sh [BUILD_DIR]     (default build/release; ROUNDS=21)
# shellcheck source=bench/bench_common.sh
source "$(dirname "$0")/bench_common.sh"
corpus=$bench_root/tests/data/corpus/zip
bench_setup "${1:-}" unzip
rounds=${ROUNDS:-21}
archives=(PKZ80A1.ZIP PKZ110EI.ZIP HWSHRINK.ZIP HWIMPODE.ZIP example-s.zip example-i.zip)

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

fresh() { rm -rf "$work/q" "$work/u"; mkdir "$work/q" "$work/u"; }

# The two must agree before their times mean anything.
for a in "${archives[@]}"; do
  fresh
  "$quilarc" x "$corpus/$a" "$work/q" >/dev/null || die "quilarc failed on $a"
  unzip -qq -o "$corpus/$a" -d "$work/u" || die "unzip failed on $a"
  diff -r "$work/q" "$work/u" >/dev/null || die "quilarc and unzip disagree on $a"
done

printf '%-14s %12s %12s %8s\n' archive "quilarc us" "unzip us" ratio
sum_q=0; sum_u=0
for a in "${archives[@]}"; do
  tq=(); tu=()
  for ((i = 0; i < rounds; i++)); do
    fresh
    timed tq "$quilarc" x "$corpus/$a" "$work/q"
    timed tu unzip -qq -o "$corpus/$a" -d "$work/u"
  done
  mq=$(median "${tq[@]}"); mu=$(median "${tu[@]}")
  sum_q=$((sum_q + mq)); sum_u=$((sum_u + mu))
  printf '%-14s %12d %12d %8s\n' "$a" "$mq" "$mu" "$(ratio "$mu" "$mq")"
done
printf '%-14s %12d %12d %8s\n' total "$sum_q" "$sum_u" "$(ratio "$sum_u" "$sum_q")"
