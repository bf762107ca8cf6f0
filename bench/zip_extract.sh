#!/usr/bin/env bash
# Extracting a large ZIP archive (about 100 MB of text and executables, deflated by Info-ZIP
# zip -6) with `quilarc x` against `unzip -o -q` into an empty directory. Five interleaved
# rounds: medians, ranges and the ratio quilarc's time / unzip's round by round
# (bench_common.sh); the two trees of the last round must be the source tree.
#   bash bench/zip_extract.sh BUILD_DIR
# shellcheck disable=SC2034  # the rounds' arrays are read by name (timed, report)
# shellcheck source=bench/bench_common.sh
source "$(dirname "$0")/bench_common.sh"
bench_setup "${1:-}" zip unzip
mkdir src
# Flat names: quilarc extracts every member to one directory under its last name part.
n=0
for f in /usr/share/doc/*/copyright /usr/bin/* /usr/lib/x86_64-linux-gnu/*.so.*; do
  [ -f "$f" ] && [ ! -L "$f" ] || continue
  n=$((n + 1))
  cp "$f" "src/$(printf 'F%05d' $n)"
  [ "$(du -sm src | cut -f1)" -ge 100 ] && break
done
(cd src && zip -q -6 ../BIG.ZIP ./*)
size=$(stat -c %s BIG.ZIP)
tq=(); tu=()
for ((r = 0; r < $(rounds 5); r++)); do
  rm -rf q u; mkdir q u
  timed tq "$quilarc" x BIG.ZIP q
  timed tu unzip -o -q BIG.ZIP -d u
done
{ diff -rq q u && diff -rq q src; } >/dev/null || die "quilarc and unzip extracted different bytes"
echo "archive: $((size / 1000000)) MB compressed, $n members, $(du -sm u | cut -f1) MB extracted"
report "quilarc x vs unzip" quilarc tq unzip tu "<= 1.0"
