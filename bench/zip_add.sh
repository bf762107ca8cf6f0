#!/usr/bin/env bash
# Adding one large file (64 MB: text and executables from this machine) to a small ZIP archive
# with `quilarc a` (deflate level 5, as the advertisement pass adds), against Info-ZIP's
# `zip -5` adding the same file to a copy of the same archive. Both tests of the result pass
# unzip -t. Best of five rounds each; the ratio is zip's time over quilarc's (above 1: quilarc
# is faster), with both archives' sizes.
#   bash bench/zip_add.sh BUILD_DIR
set -euo pipefail
build=${1:-build/release}
quilarc=$(realpath "$build/quilarc")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 - <<'PY'
import os
out = bytearray()
def gather(roots, want, elf):
    global out
    got = 0
    for root in roots:
        for dirpath, dirs, files in sorted(os.walk(root)):
            dirs.sort()
            for f in sorted(files):
                p = os.path.join(dirpath, f)
                if os.path.islink(p) or not os.path.isfile(p): continue
                if not elf and p.endswith(('.gz', '.xz', '.bz2', '.png')): continue
                try: b = open(p, 'rb').read()
                except OSError: continue
                if elf and not b.startswith(b'\x7fELF'): continue
                b = b[:want - got]
                out += b; got += len(b)
                if got >= want: return
gather(['/usr/share/doc', '/usr/include'], 32 << 20, False)
gather(['/usr/bin', '/usr/lib'], 32 << 20, True)
open('BIGFILE.DAT', 'wb').write(out)
open('readme.txt', 'w').write('the archive the large file is added to\n')
PY
zip -q BASE.ZIP readme.txt
size=$(stat -c %s BIGFILE.DAT)
best() { sort -n | head -1; }
timed() {
  local t0=$EPOCHREALTIME
  "$@" >/dev/null
  python3 -c "print('%.4f' % ($EPOCHREALTIME - $t0))"
}
tq=(); tz=()
for round in 1 2 3 4 5; do
  cp BASE.ZIP Q.ZIP
  tq+=("$(timed "$quilarc" a Q.ZIP BIGFILE.DAT)")
  cp BASE.ZIP Z.ZIP
  tz+=("$(timed zip -q -5 Z.ZIP BIGFILE.DAT)")
done
unzip -tq Q.ZIP >/dev/null || { echo "quilarc's archive does not test clean"; exit 1; }
unzip -tq Z.ZIP >/dev/null || { echo "zip's archive does not test clean"; exit 1; }
cmp <(unzip -p Q.ZIP BIGFILE.DAT) BIGFILE.DAT || { echo "quilarc's member is not the file"; exit 1; }
q=$(printf '%s\n' "${tq[@]}" | best)
z=$(printf '%s\n' "${tz[@]}" | best)
echo "file: $((size / 1000000)) MB"
echo "quilarc a: ${q}s, archive $(stat -c %s Q.ZIP) bytes   zip -5: ${z}s, archive $(stat -c %s Z.ZIP) bytes"
echo "ratio zip/quilarc: $(python3 -c "print('%.2f' % ($z / max($q, 0.001)))") (above 1: quilarc is faster)"
