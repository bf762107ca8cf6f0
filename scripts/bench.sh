#!/usr/bin/env bash
# Builds the release preset and runs every benchmark: the bench_* programs and the bench/*.sh
# scripts. Each prints its measurements and its ratios against the peers on the same data in the
# same run. Not part of the tests (the machines are shared and noisy).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
shopt -s nullglob
for bin in build/release/bench/bench_*; do
  echo "== ${bin##*/}"
  "$bin"
done
for script in bench/*.sh; do
  [ "$script" = bench/bench_common.sh ] && continue  # the scripts' shared part, sourced by them
  echo "== $script"
  bash "$script" build/release
done
