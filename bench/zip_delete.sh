#!/usr/bin/env bash
# Deleting one member from a 100 MB ZIP archive with `quilarc d`, against `cp` of the same
# archive (the delete copies every kept member, so a plain copy is the yardstick), and the
# delete's peak memory (resident set, from /usr/bin/time -v). Best of five rounds each.
#   bash bench/zip_delete.sh BUILD_DIR
set -euo pipefail
build=${1:-build/release}
quilarc=$(realpath "$build/quilarc")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 - <<'PY'
import os, random, zipfile
random.seed(1)
words = [b'the ', b'board ', b'upload ', b'caller ', b'sysop ', b'archive ', b'\r\n']
with zipfile.ZipFile('BIG.ZIP', 'w') as z:
    for i in range(40):
        z.writestr('data/random%02d.bin' % i, os.urandom(2 << 20), zipfile.ZIP_STORED)
        text = b''.join(random.choice(words) for _ in range(400000))
        z.writestr('text/file%02d.txt' % i, text, zipfile.ZIP_DEFLATED)
    z.comment = b'benchmark archive'
PY
size=$(stat -c %s BIG.ZIP)
best() { sort -n | head -1; }
# Wall-clock seconds of a command, to the microsecond.
timed() {
  local t0=$EPOCHREALTIME
  "$@" >/dev/null
  python3 -c "print('%.4f' % ($EPOCHREALTIME - $t0))"
}
tq=(); tc=(); rss=()
for round in 1 2 3 4 5; do
  cp BIG.ZIP WORK.ZIP
  tq+=("$(timed "$quilarc" d WORK.ZIP data/random20.bin)")
  rm -f COPY.ZIP
  tc+=("$(timed cp WORK.ZIP COPY.ZIP)")
  cp BIG.ZIP WORK.ZIP
  rss+=("$( { /usr/bin/time -f '%M' "$quilarc" d WORK.ZIP data/random21.bin >/dev/null; } 2>&1 | tail -1)")
done
unzip -tq WORK.ZIP >/dev/null || { echo "the rewritten archive does not test clean"; exit 1; }
q=$(printf '%s\n' "${tq[@]}" | best)
c=$(printf '%s\n' "${tc[@]}" | best)
r=$(printf '%s\n' "${rss[@]}" | sort -n | tail -1)
echo "archive: $((size / 1000000)) MB, 80 members"
echo "quilarc d: ${q}s   cp: ${c}s   ratio delete/cp: $(python3 -c "print('%.2f' % ($q / max($c, 0.001)))") (target <= 1.5)"
echo "peak resident set of the delete: ${r} KiB = $(python3 -c "print('%.1f' % ($r / 1024))") MiB (target < 16 MiB)"
