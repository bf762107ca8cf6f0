#!/usr/bin/env bash
# Adding one large file (64 MiB: text and executables from this machine) to a small ZIP archive
# with `quilarc a` (deflate level 5, as the advertisement pass adds), against Info-ZIP's
# `zip -5` adding the same file to a copy of the same archive. Both results pass unzip -t and
# quilarc's member is the file. Five interleaved rounds: medians, ranges and the ratio quilarc's
# time / zip's round by round (bench_common.sh), with both archives' sizes. QUICK=1: 16 MiB.
#   bash bench/zip_add.sh BUILD_DIR
# shellcheck disable=SC2034  # the rounds' arrays are read by name (timed, report)
# shellcheck source=bench/bench_common.sh
source "$(dirname "$0")/bench_common.sh"
bench_setup "${1:-}" python3 zip unzip
HALF_MIB=$(sized 32 8) python3 - <<'PY'
import os
out = bytearray()
half = int(os.environ["HALF_MIB"]) << 20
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
gather(['/usr/share/doc', '/usr/include'], half, False)
gather(['/usr/bin', '/usr/lib'], half, True)
open('BIGFILE.DAT', 'wb').write(out)
open('readme.txt', 'w').write('the archive the large file is added to\n')
PY
zip -q BASE.ZIP readme.txt
size=$(stat -c %s BIGFILE.DAT)
tq=(); tz=()
for ((r = 0; r < $(rounds 5); r++)); do
  cp BASE.ZIP Q.ZIP
  timed tq "$quilarc" a Q.ZIP BIGFILE.DAT
  cp BASE.ZIP Z.ZIP
  timed tz zip -q -5 Z.ZIP BIGFILE.DAT
done
unzip -tq Q.ZIP >/dev/null || die "quilarc's archive does not test clean"
unzip -tq Z.ZIP >/dev/null || die "zip's archive does not test clean"
cmp <(unzip -p Q.ZIP BIGFILE.DAT) BIGFILE.DAT || die "quilarc's member is not the file"
echo "adding a $((size / 1000000)) MB file: quilarc's archive $(stat -c %s Q.ZIP) bytes, zip's $(stat -c %s Z.ZIP) bytes"
report "quilarc a vs zip -5" quilarc tq zip tz
