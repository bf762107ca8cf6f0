#!/usr/bin/env bash
# Extraction of the corpus archives with shrunk and imploded members: `quilarc x` against
# `unzip` extracting the same archives, interleaved in the same run. Each archive is extracted
# ROUNDS times by each tool into a fresh directory; the medians are compared. A ratio (unzip
# time / quilarc time) of 1.00 or more means quilarc is at least as fast.
#
#   bash bench/legacy_extract.sh [BUILD_DIR]     (default build/release; ROUNDS=21)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
quilarc=$build/quilarc
rounds=${ROUNDS:-21}
corpus=tests/data/corpus/zip
archives=(PKZ80A1.ZIP PKZ110EI.ZIP HWSHRINK.ZIP HWIMPODE.ZIP example-s.zip example-i.zip)

[ -x "$quilarc" ] || { echo "no $quilarc: build the quilarc target first" >&2; exit 1; }
command -v unzip >/dev/null || { echo "unzip is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Microseconds since the epoch, without starting a process.
now() { local t=${EPOCHREALTIME/[.,]/}; echo "$t"; }

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

fresh() { rm -rf "$work/q" "$work/u"; mkdir "$work/q" "$work/u"; }
run_quilarc() { "$quilarc" x "$1" "$work/q" >/dev/null || { echo "quilarc failed on $1" >&2; exit 1; }; }
run_unzip() { unzip -qq -o "$1" -d "$work/u" || { echo "unzip failed on $1" >&2; exit 1; }; }
ratio() { awk -v u="$1" -v q="$2" 'BEGIN { printf "%.2f", u / q }'; }

# The two must agree before their times mean anything.
for a in "${archives[@]}"; do
  fresh; run_quilarc "$corpus/$a"; run_unzip "$corpus/$a"
  diff -r "$work/q" "$work/u" >/dev/null || { echo "quilarc and unzip disagree on $a" >&2; exit 1; }
done

printf '%-14s %12s %12s %8s\n' archive "quilarc us" "unzip us" ratio
sum_q=0; sum_u=0
for a in "${archives[@]}"; do
  : >"$work/tq"; : >"$work/tu"
  for ((i = 0; i < rounds; i++)); do
    fresh
    t0=$(now); run_quilarc "$corpus/$a"; t1=$(now)
    echo $((t1 - t0)) >>"$work/tq"
    t0=$(now); run_unzip "$corpus/$a"; t1=$(now)
    echo $((t1 - t0)) >>"$work/tu"
  done
  mq=$(median <"$work/tq"); mu=$(median <"$work/tu")
  sum_q=$((sum_q + mq)); sum_u=$((sum_u + mu))
  printf '%-14s %12d %12d %8s\n' "$a" "$mq" "$mu" "$(ratio "$mu" "$mq")"
done
printf '%-14s %12d %12d %8s\n' total "$sum_q" "$sum_u" "$(ratio "$sum_u" "$sum_q")"
