#!/usr/bin/env bash
# Deleting one member from a ZIP archive of 100 MB and of 1 GB with `quilarc d`, against `cp` of
# the same archive (the delete copies every kept member, so a plain copy is the yardstick; the
# delete also flushes the new archive and its directory entry to the disk before it replaces the
# old one, so the copy is measured with `sync` of the file and its directory too, and with the
# removal of the old file, whose blocks the delete frees when it renames over it), and the
# delete's peak memory (resident set, from /usr/bin/time; the largest of the rounds).
# Interleaved rounds: medians, ranges and the ratio quilarc's time / cp's round by round
# (bench_common.sh). Every delete must leave the other 79 names (a name that matches nothing is
# no failure of the delete, and would be timed as a fast one) and the last archive must test
# clean. QUICK=1: the 100 MB archive only.
#   bash bench/zip_delete.sh BUILD_DIR
# shellcheck disable=SC2034  # the rounds' arrays are read by name (timed, report)
# shellcheck source=bench/bench_common.sh
source "$(dirname "$0")/bench_common.sh"
bench_setup "${1:-}" python3 unzip /usr/bin/time

# make_archive NAME MIB_PER_RANDOM_MEMBER: 40 stored members of random bytes and 40 deflated
# text members (2.4 MB each).
make_archive() {
  python3 - "$1" "$2" <<'PY'
import os, random, sys, zipfile
random.seed(1)
words = [b'the ', b'board ', b'upload ', b'caller ', b'sysop ', b'archive ', b'\r\n']
text = [b''.join(random.choice(words) for _ in range(400000)) for _ in range(4)]
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for i in range(40):
        z.writestr('data/random%02d.bin' % i, os.urandom(int(sys.argv[2]) << 20), zipfile.ZIP_STORED)
        z.writestr('text/file%02d.txt' % i, text[i % 4][i:] + text[(i + 1) % 4][:i], zipfile.ZIP_DEFLATED)
    z.comment = b'benchmark archive'
PY
}

# measure ARCHIVE LABEL GOAL
measure() {
  local archive=$1 label=$2 goal=$3
  local size names
  size=$(stat -c %s "$archive")
  unzip -Z1 "$archive" >names
  tq=(); tc=(); td=(); tr=(); rss=()
  for ((r = 0; r < $(rounds 5); r++)); do
    cp "$archive" WORK.ZIP
    timed tq "$quilarc" d WORK.ZIP data/random20.bin
    rm -f COPY.ZIP
    timed tc cp WORK.ZIP COPY.ZIP
    local ts=()
    timed ts sync COPY.ZIP .
    td+=($((tc[-1] + ts[0])))
    # The whole of what a durable replace does: the copy, its flush, and giving the old file up
    # (freeing its blocks, which the delete pays for when the new archive is renamed over it).
    cp "$archive" OLD.ZIP
    local tu=()
    timed tu rm OLD.ZIP
    tr+=($((td[-1] + tu[0])))
    grep -vxF data/random20.bin names | cmp -s - <(unzip -Z1 WORK.ZIP) || die "the delete left other names"
    cp "$archive" WORK.ZIP
    peak_kib rss "$quilarc" d WORK.ZIP data/random21.bin
    grep -vxF data/random21.bin names | cmp -s - <(unzip -Z1 WORK.ZIP) || die "the delete left other names"
  done
  unzip -tq WORK.ZIP >/dev/null || die "the rewritten archive does not test clean"
  rm -f WORK.ZIP COPY.ZIP
  echo "archive $((size / 1000000)) MB, $(wc -l <names) members: peak resident set of the delete $(mib "$(most "${rss[@]}")") MiB (goal < 8 MiB)"
  report "$label" "quilarc-d" tq cp tc "$goal"
  report "$label and sync" "quilarc-d" tq cp+sync td
  report "$label, sync and rm" "quilarc-d" tq cp+sync+rm tr
}

make_archive BIG.ZIP 2
measure BIG.ZIP "one member out of 100 MB vs cp" "<= 1.2"
rm -f BIG.ZIP
if [ -z "${QUICK:-}" ]; then
  make_archive HUGE.ZIP 24
  measure HUGE.ZIP "one member out of 1 GB vs cp" "<= 1.2"
  rm -f HUGE.ZIP
fi
