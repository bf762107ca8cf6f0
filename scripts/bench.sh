#!/usr/bin/env bash
# Builds the release preset and runs every benchmark: the bench_* programs and the bench/*.sh
# scripts. Each row measures our code and a peer on the same data in the same run, in
# interleaved rounds, and prints both sides' medians and ranges and the ratio our time / the
# peer's round by round (its median and range; below 1 we are faster), with the row's goal. Not
# part of the tests (the machines are shared and noisy).
#
#   scripts/bench.sh [--quick]    --quick: smaller corpora, fewer rounds, no 1 GB and
#                                 10,000-member rows (about a minute and a half)
set -euo pipefail
cd "$(dirname "$0")/.."
quick=
case ${1:-} in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
# MiB per corpus of the programs that take it, in a quick run.
declare -A quick_mib=([bench_deflate]=4 [bench_zip_inflate]=8 [bench_lh5_encode]=6)
shopt -s nullglob
for bin in build/release/bench/bench_*; do
  name=${bin##*/}
  echo "== $name"
  if [ -n "$quick" ] && [ -n "${quick_mib[$name]:-}" ]; then
    "$bin" "${quick_mib[$name]}"
  else
    "$bin"
  fi
done
for script in bench/*.sh; do
  [ "$script" = bench/bench_common.sh ] && continue  # the scripts' shared part, sourced by them
  echo "== $script"
  if [ -n "$quick" ]; then
    QUICK=1 ROUNDS=3 bash "$script" build/release
  else
    bash "$script" build/release
  fi
done
