#!/usr/bin/env bash
# Extracting BZip2 members (method 12, Info-ZIP zip -Z bzip2: about 60 MB of text and
# executables, 30 MB in quick runs) with `quilarc x` against `unzip -o -q`, which decodes them
# with libbz2, into an empty directory. Five interleaved rounds: medians, ranges and the ratio
# quilarc's time / unzip's round by round (bench_common.sh); the two trees of the last round
# must be the source tree.
#   bash bench/zip_bzip2.sh BUILD_DIR
# shellcheck disable=SC2034  # the rounds' arrays are read by name (timed, report)
# shellcheck source=bench/bench_common.sh
source "$(dirname "$0")/bench_common.sh"
bench_setup "${1:-}" zip unzip
mkdir src
want=$(sized 60 30)
n=0
for f in /usr/share/doc/*/copyright /usr/include/*.h /usr/bin/* /usr/lib/x86_64-linux-gnu/*.so.*; do
  [ -f "$f" ] && [ ! -L "$f" ] || continue
  n=$((n + 1))
  cp "$f" "src/$(printf 'F%05d' $n)"
  [ "$(du -sm src | cut -f1)" -ge "$want" ] && break
done
(cd src && zip -q -Z bzip2 ../BZ.ZIP ./*)
size=$(stat -c %s BZ.ZIP)
tq=(); tu=()
for ((r = 0; r < $(rounds 5); r++)); do
  rm -rf q u; mkdir q u
  timed tq "$quilarc" x BZ.ZIP q
  timed tu unzip -o -q BZ.ZIP -d u
done
{ diff -rq q u && diff -rq q src; } >/dev/null || die "quilarc and unzip extracted different bytes"
echo "archive: $((size / 1000000)) MB compressed, $n members, $(du -sm u | cut -f1) MB extracted"
report "quilarc x vs unzip (BZip2 members)" quilarc tq unzip tu "<= 1.0"
