#!/usr/bin/env bash
# Builds everything (the release preset) and runs Quillet on the bundled demo node: a small
# board tree laid out afresh under demo/run/ from demo/board/, node 1, a local log-on, so no
# serial line is needed. Installs what is missing first (as root).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
scripts/install-deps.sh

echo "== build (release preset)"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

echo "== demo board in demo/run/"
python3 demo/make-board.py demo/board demo/run
upload=demo/run/UPLOAD/STARFALL.ZIP
echo "-- the upload before:"
unzip -l "$upload"

# The board lives on DOS drive D: (demo/run); System/X's directory is D:\BBS. Quillet is
# started in the node's directory, where its settings file quillet.1 lies.
echo "== quillet 1"
rc=0
(cd demo/run/NODE1 && env DOSDRIVE_D="$top/demo/run" SYSTEM='D:\BBS' "$top/build/release/quillet" 1) || rc=$?
echo "== exit code $rc"

echo "-- the upload after:"
unzip -l "$upload" || true
echo "-- the deep pass's log (demo/run/BBS/QUILLET/QUILLET.LOG):"
cat demo/run/BBS/QUILLET/QUILLET.LOG 2>/dev/null || echo "(none)"
echo "-- the advertisement added to the upload:"
unzip -p "$upload" ADVERT.TXT 2>/dev/null | iconv -f CP437 -t UTF-8 2>/dev/null || unzip -p "$upload" ADVERT.TXT || true
exit "$rc"
