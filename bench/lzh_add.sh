#!/usr/bin/env bash
# Adding one small text file (an advertisement's size) to a large LZH archive with `quilarc a`,
# against `cp` of the same archive (the add copies every kept member, so a plain copy is the
# yardstick), and the add's peak memory (resident set, from /usr/bin/time -v). Best of five.
# The archive (about 60 MB, lh5 members of text and random data) is made by jlha at header
# level 1 (its default, level 2, is a layout the engine does not read).
#   bash bench/lzh_add.sh BUILD_DIR
set -euo pipefail
build=${1:-build/release}
quilarc=$(realpath "$build/quilarc")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir src
python3 - <<'PY'
import os, random
random.seed(1)
words = [b'the ', b'board ', b'upload ', b'caller ', b'sysop ', b'archive ', b'\r\n']
for i in range(20):
    with open('src/random%02d.bin' % i, 'wb') as f:
        f.write(os.urandom(2 << 20))
    with open('src/file%02d.txt' % i, 'wb') as f:
        f.write(b''.join(random.choice(words) for _ in range(500000)))
PY
(cd src && jlha a1q ../BIG.LZH ./* >/dev/null 2>&1)
python3 -c "
import random
random.seed(2)
w=['Uploaded','by','the','caller','to','our','board','call','us','at','300','baud']
open('ADVERT.TXT','w').write('\r\n'.join(' '.join(random.choice(w) for _ in range(12)) for _ in range(25)))"
size=$(stat -c %s BIG.LZH)
best() { sort -n | head -1; }
timed() {
  local t0=$EPOCHREALTIME
  "$@" >/dev/null
  python3 -c "print('%.4f' % ($EPOCHREALTIME - $t0))"
}
tq=(); tc=(); rss=()
for round in 1 2 3 4 5; do
  cp BIG.LZH WORK.LZH
  tq+=("$(timed "$quilarc" a WORK.LZH ADVERT.TXT)")
  rm -f COPY.LZH
  tc+=("$(timed cp WORK.LZH COPY.LZH)")
  cp BIG.LZH WORK.LZH
  rss+=("$( { /usr/bin/time -f '%M' "$quilarc" a WORK.LZH ADVERT.TXT >/dev/null; } 2>&1 | tail -1)")
done
lhasa tq WORK.LZH >/dev/null || { echo "the rewritten archive does not test clean"; exit 1; }
q=$(printf '%s\n' "${tq[@]}" | best); c=$(printf '%s\n' "${tc[@]}" | best)
m=$(printf '%s\n' "${rss[@]}" | best)
python3 -c "print('archive %.1f MB: quilarc a %.3f s, cp %.3f s, add/copy %.2f; peak memory %.1f MiB' % ($size/1048576, $q, $c, $q/$c, $m/1024))"
