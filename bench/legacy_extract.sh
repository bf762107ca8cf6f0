#!/usr/bin/env bash
# Extraction of the corpus archives with shrunk and imploded members: `quilarc x` against
# `unzip` extracting the same archives, interleaved in the same run. Each archive is extracted
# ROUNDS times by each tool into a fresh directory: medians, ranges and the ratio quilarc's
# time / unzip's round by round (bench_common.sh); 1.00 or less means quilarc is at least as
# fast. The last row sums each round's times over the archives.
#
#   bash bench/legacy_extract.sh [BUILD_DIR]     (default build/release; ROUNDS=21)
# shellcheck disable=SC2034  # the rounds' arrays are read by name (timed, report)
# shellcheck source=bench/bench_common.sh
source "$(dirname "$0")/bench_common.sh"
corpus=$bench_root/tests/data/corpus/zip
bench_setup "${1:-}" unzip
rounds=$(rounds 21)
archives=(PKZ80A1.ZIP PKZ110EI.ZIP HWSHRINK.ZIP HWIMPODE.ZIP example-s.zip example-i.zip)

fresh() { rm -rf "$work/q" "$work/u"; mkdir "$work/q" "$work/u"; }

# The two must agree before their times mean anything.
for a in "${archives[@]}"; do
  fresh
  "$quilarc" x "$corpus/$a" "$work/q" >/dev/null || die "quilarc failed on $a"
  unzip -qq -o "$corpus/$a" -d "$work/u" || die "unzip failed on $a"
  diff -r "$work/q" "$work/u" >/dev/null || die "quilarc and unzip disagree on $a"
done

sum_q=(); sum_u=()
for ((i = 0; i < rounds; i++)); do sum_q+=(0); sum_u+=(0); done
for a in "${archives[@]}"; do
  tq=(); tu=()
  for ((i = 0; i < rounds; i++)); do
    fresh
    timed tq "$quilarc" x "$corpus/$a" "$work/q"
    timed tu unzip -qq -o "$corpus/$a" -d "$work/u"
    sum_q[i]=$((sum_q[i] + tq[i])); sum_u[i]=$((sum_u[i] + tu[i]))
  done
  report "$a" quilarc tq unzip tu "<= 1.0"
done
report "all six" quilarc sum_q unzip sum_u "<= 1.0"
