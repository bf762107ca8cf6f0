#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for the given number of seconds (default 20) from
# its seeds in fuzz/seeds/<name>/. Longer runs by hand: scripts/fuzz.sh 3600.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-20}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
shopt -s nullglob
status=0
for bin in build/fuzz/fuzz/fuzz_*; do
  name=${bin##*/fuzz_}
  seeds=fuzz/seeds/$name
  work=$(mktemp -d)
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/ 2>/dev/null || true
  echo "-- fuzz_$name for ${secs}s"
  if ! (cd "$work" && "$OLDPWD/$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=0 . >"$work.log" 2>&1); then
    echo "fuzz_$name FAILED; the last lines of its log:"; tail -n 40 "$work.log"; status=1
  fi
  rm -rf "$work" "$work.log"
done
exit $status
