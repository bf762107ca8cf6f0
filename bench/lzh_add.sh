#!/usr/bin/env bash
# Adding one small text file (an advertisement's size) to a large LZH archive with `quilarc a`,
# against `cp` of the same archive (the add copies every kept member, so a plain copy is the
# yardstick), and the add's peak memory (resident set, from /usr/bin/time; the largest of the
# rounds). Five interleaved rounds: medians, ranges and the ratio quilarc's time / cp's round by
# round (bench_common.sh). The archive (about 46 MB, lh5 members of text and random data) is made
# by jlha at header level 1 (its default, level 2, is a layout the engine does not read). The
# last archive must test clean with lhasa and extract to the sources and the added file.
#   bash bench/lzh_add.sh BUILD_DIR
# shellcheck disable=SC2034  # the rounds' arrays are read by name (timed, report)
# shellcheck source=bench/bench_common.sh
source "$(dirname "$0")/bench_common.sh"
bench_setup "${1:-}" python3 jlha lhasa /usr/bin/time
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
(cd src && jlha a1q ../BIG.LZH ./* >/dev/null 2>&1) || die "jlha could not make the archive"
python3 -c "
import random
random.seed(2)
w=['Uploaded','by','the','caller','to','our','board','call','us','at','300','baud']
open('ADVERT.TXT','w').write('\r\n'.join(' '.join(random.choice(w) for _ in range(12)) for _ in range(25)))"
size=$(stat -c %s BIG.LZH)
tq=(); tc=(); td=(); rss=()
for ((r = 0; r < $(rounds 5); r++)); do
  cp BIG.LZH WORK.LZH
  timed tq "$quilarc" a WORK.LZH ADVERT.TXT
  rm -f COPY.LZH
  timed tc cp WORK.LZH COPY.LZH
  ts=()
  timed ts sync COPY.LZH .
  td+=($((tc[-1] + ts[0])))
  cp BIG.LZH WORK.LZH
  peak_kib rss "$quilarc" a WORK.LZH ADVERT.TXT
done
lhasa tq WORK.LZH >/dev/null || die "the rewritten archive does not test clean"
# lhasa gives the MS-DOS names in lower case.
mkdir out want
cp src/* want/ && cp ADVERT.TXT want/advert.txt
(cd out && lhasa xq ../WORK.LZH) || die "lhasa cannot extract the rewritten archive"
diff -rq out want >/dev/null || die "the rewritten archive does not hold the sources and the added file"
echo "archive $(awk -v s="$size" 'BEGIN { printf "%.1f", s / 1048576 }') MB: peak memory of the add $(mib "$(most "${rss[@]}")") MiB"
report "a small file into the archive vs cp" quilarc-a tq cp tc
report "the same vs cp and sync" quilarc-a tq cp+sync td
