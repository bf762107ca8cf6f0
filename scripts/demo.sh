#!/usr/bin/env bash
# Runs Quillet on the bundled demo node: a small board tree laid out afresh from demo/board/,
# node 1, a local log-on, so no serial line is needed.
#
#   scripts/demo.sh                   builds the programs (the product preset, a few seconds)
#                                     and runs the demo; installs what is missing first (as root)
#   scripts/demo.sh BINDIR [RUNDIR]   runs the programs in BINDIR (an installed Quillet: /usr/bin)
#                                     and builds nothing; the board goes to RUNDIR (demo/run)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

if [ $# -ge 1 ]; then
  bin=$(cd "$1" && pwd)
  run=${2:-demo/run}
  for tool in python3 unzip; do
    command -v "$tool" >/dev/null || { echo "the demo needs $tool (Debian package $tool)" >&2; exit 1; }
  done
else
  scripts/install-deps.sh
  echo "== build (product preset)"
  cmake --preset product >/dev/null
  cmake --build --preset product -j "$(nproc)"
  bin=$top/build/product
  run=demo/run
fi
mkdir -p "$run"
run=$(cd "$run" && pwd)

echo "== demo board in $run"
python3 demo/make-board.py demo/board "$run"
upload=$run/UPLOAD/STARFALL.ZIP
echo "-- the upload before:"
unzip -l "$upload"

# The board lives on DOS drive D: ($run); System/X's directory is D:\BBS. Quillet is started
# in the node's directory, where its settings file quillet.1 lies.
echo "== $bin/quillet 1"
rc=0
(cd "$run/NODE1" && env DOSDRIVE_D="$run" SYSTEM='D:\BBS' "$bin/quillet" 1) || rc=$?
echo "== exit code $rc"

echo "-- the upload after:"
unzip -l "$upload" || true
echo "-- the deep pass's log ($run/BBS/QUILLET/QUILLET.LOG):"
cat "$run/BBS/QUILLET/QUILLET.LOG" 2>/dev/null || echo "(none)"
echo "-- the signatures deep mode learned ($run/BBS/QUILLET/QUILLET.SIG), ready for the strip list:"
cat "$run/BBS/QUILLET/QUILLET.SIG" 2>/dev/null || echo "(none)"
echo "-- the advertisement added to the upload:"
unzip -p "$upload" ADVERT.TXT 2>/dev/null | iconv -f CP437 -t UTF-8 2>/dev/null || unzip -p "$upload" ADVERT.TXT || true
exit "$rc"
