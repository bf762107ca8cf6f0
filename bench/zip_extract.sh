#!/usr/bin/env bash
# Extracting a large ZIP archive (about 100 MB of text and executables, deflated by Info-ZIP
# zip -6) with `quilarc x` against `unzip -o -q` into an empty directory. Best of five rounds.
#   bash bench/zip_extract.sh BUILD_DIR
set -euo pipefail
build=${1:-build/release}
quilarc=$(realpath "$build/quilarc")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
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
best() { sort -n | head -1; }
timed() {
  local t0=$EPOCHREALTIME
  "$@" >/dev/null
  python3 -c "print('%.4f' % ($EPOCHREALTIME - $t0))"
}
tq=(); tu=()
for round in 1 2 3 4 5; do
  rm -rf q u; mkdir q u
  tq+=("$(timed "$quilarc" x BIG.ZIP q)")
  tu+=("$(timed unzip -o -q BIG.ZIP -d u)")
done
diff -rq q u >/dev/null || { echo "quilarc and unzip extracted different bytes"; exit 1; }
q=$(printf '%s\n' "${tq[@]}" | best)
u=$(printf '%s\n' "${tu[@]}" | best)
echo "archive: $((size / 1000000)) MB compressed, $n members, $(du -sm u | cut -f1) MB extracted"
echo "quilarc x: ${q}s   unzip: ${u}s   speed ratio quilarc/unzip: $(python3 -c "print('%.2f' % ($u / max($q, 0.001)))") (target > 1)"
