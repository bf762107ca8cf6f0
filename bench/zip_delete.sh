#!/usr/bin/env bash
# Deleting one member from a 100 MB ZIP archive with `quilarc d`, against `cp` of the same
# archive (the delete copies every kept member, so a plain copy is the yardstick; the delete
# also flushes the new archive and its directory entry to the disk before it replaces the old
# one, so the copy is measured with `sync` of the file and its directory too), and the
# delete's peak memory (resident set, from /usr/bin/time; the largest of the rounds). Best of
# five rounds each. Every delete must leave the other 79 names (a name that matches nothing is
# no failure of the delete, and would be timed as a fast one) and the last archive must test
# clean.
#   bash bench/zip_delete.sh BUILD_DIR
# shellcheck source=bench/bench_common.sh
source "$(dirname "$0")/bench_common.sh"
bench_setup "${1:-}" python3 unzip /usr/bin/time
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
unzip -Z1 BIG.ZIP >names
# deleted NAME: WORK.ZIP holds every name of BIG.ZIP but NAME.
deleted() {
  grep -vxF "$1" names | cmp -s - <(unzip -Z1 WORK.ZIP) || die "the delete of $1 left other names"
}
tq=(); tc=(); td=(); rss=()
for _ in 1 2 3 4 5; do
  cp BIG.ZIP WORK.ZIP
  timed tq "$quilarc" d WORK.ZIP data/random20.bin
  rm -f COPY.ZIP
  timed tc cp WORK.ZIP COPY.ZIP
  ts=()
  timed ts sync COPY.ZIP .
  td+=($((tc[-1] + ts[0])))
  deleted data/random20.bin
  cp BIG.ZIP WORK.ZIP
  peak_kib rss "$quilarc" d WORK.ZIP data/random21.bin
  deleted data/random21.bin
done
unzip -tq WORK.ZIP >/dev/null || die "the rewritten archive does not test clean"
q=$(least "${tq[@]}")
c=$(least "${tc[@]}")
d=$(least "${td[@]}")
r=$(most "${rss[@]}")
echo "archive: $((size / 1000000)) MB, $(wc -l <names) members"
echo "quilarc d: $(seconds "$q")s   cp: $(seconds "$c")s   cp and sync: $(seconds "$d")s"
echo "ratio delete/(cp and sync): $(ratio "$q" "$d") (target <= 1.5)   delete/cp: $(ratio "$q" "$c")"
echo "peak resident set of the delete: ${r} KiB = $(mib "$r") MiB (target < 16 MiB)"
