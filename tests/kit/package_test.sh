#!/usr/bin/env bash
# The Debian package, built and checked as a sysop gets it: configure, build and package the
# product preset (no test or benchmark libraries), then check the package's fields and files,
# install it with dpkg into a throw-away root, and run the demo from the installed programs.
# Nothing on the machine itself is installed or changed. Run by scripts/test.sh; needs cmake,
# dpkg-dev (dpkg-shlibdeps), man-db, python3 and unzip (scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package test FAILED: $*" >&2; exit 1; }

echo "-- build and package (product preset)"
cmake --preset product >/dev/null
cmake --build --preset product -j "${JOBS:-$(nproc)}" >/dev/null
cpack --preset product >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
version=$(sed -n 's/^ *project(quillet VERSION \([0-9.]*\)$/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no VERSION in CMakeLists.txt's project()"
deb=build/product/quillet_${version}-1_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb"

echo "-- the control fields"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quillet ] || fail "Package: $(field Package)"
[ "$(field Version)" = "${version}-1" ] || fail "Version: $(field Version)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
field Description | grep -q 'System/X' || fail "Description: $(field Description)"
# Every dependency dpkg-shlibdeps worked out is met by this machine (the one the demo runs on).
depends=$(field Depends)
echo "   Depends: $depends"
[ -n "$depends" ] || fail "no Depends"
IFS=',' read -ra deps <<<"$depends"
for dep in "${deps[@]}"; do
  dep=$(echo "$dep" | sed 's/^ *//; s/ *$//')
  name=${dep%% *}
  have=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null) || fail "$name is not installed here"
  if [[ $dep =~ \(([<>=]+)\ ([^\)]+)\) ]]; then
    op=${BASH_REMATCH[1]}
    want=${BASH_REMATCH[2]}
    case $op in '>=') op=ge ;; '<=') op=le ;; '>>') op=gt ;; '<<') op=lt ;; '=') op=eq ;; esac
    dpkg --compare-versions "$have" "$op" "$want" || fail "$name $have does not give $dep"
  fi
done

echo "-- the files: everything under /usr, the programs stripped"
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/files"
if grep -v '^\./usr/' "$work/files" | grep -v '^\./$'; then fail "files outside /usr"; fi
for f in bin/quillet bin/quilletfos bin/quilcfg bin/quilarc share/man/man1/quillet.1.gz \
         share/man/man1/quilletfos.1.gz share/man/man1/quilcfg.1.gz share/man/man1/quilarc.1.gz \
         share/man/man5/quillet.5.gz share/doc/quillet/copyright; do
  grep -qx "./usr/$f" "$work/files" || fail "no /usr/$f in the package"
done

echo "-- dpkg -i into a throw-away root"
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status"
# The root's own database knows no libc6: the dependencies were checked against this machine above.
dpkg --root="$root" --log="$work/dpkg.log" --force-not-root --force-depends -i "$deb" >"$work/dpkg.out" 2>&1 ||
  { cat "$work/dpkg.out"; fail "dpkg -i"; }
[ "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' quillet)" = "install ok installed" ] || fail "not installed"
for p in quillet quilletfos quilcfg quilarc; do
  exe=$root/usr/bin/$p
  if readelf -S "$exe" | grep -q '\.debug_'; then fail "$p carries debug information"; fi
  file "$exe" | grep -q ', stripped' || fail "$p is not stripped: $(file "$exe")"
  [ "$("$exe" --version | head -n 1)" = "$p $version" ] || fail "$p --version: $("$exe" --version)"
  "$exe" --help | grep -q -- '--version' || fail "$p --help"
done

echo "-- man finds and shows the installed pages"
for page in "1 quillet" "1 quilletfos" "1 quilcfg" "1 quilarc" "5 quillet"; do
  set -- $page
  where=$(man -M "$root/usr/share/man" -w "$1" "$2") || fail "man -w $1 $2"
  [ "$where" = "$root/usr/share/man/man$1/$2.$1.gz" ] || fail "man $1 $2 found $where"
  MANWIDTH=80 man -M "$root/usr/share/man" "$1" "$2" 2>"$work/man.err" | grep -q "^NAME" || fail "man $1 $2"
  if [ -s "$work/man.err" ]; then cat "$work/man.err"; fail "man $1 $2 warned"; fi
done

echo "-- the demo, run by the installed quillet"
scripts/demo.sh "$root/usr/bin" "$work/run" >"$work/demo.out" 2>&1 || { cat "$work/demo.out"; fail "the demo"; }
upload=$work/run/UPLOAD/STARFALL.ZIP
unzip -tq "$upload" >/dev/null || fail "the upload does not test clean"
members=$(unzip -Z1 "$upload")
for gone in OTHERBBS.TXT ZQ81X.TXT; do
  if grep -qx "$gone" <<<"$members"; then fail "$gone is still in the upload (the strip and deep passes)"; fi
done
for kept in FILE_ID.DIZ STARFALL.DOC STARFALL.EXE ADVERT.TXT; do
  grep -qx "$kept" <<<"$members" || fail "$kept is not in the upload"
done
[ "$(wc -l <"$work/run/BBS/QUILLET/QUILLET.LOG")" -eq 2 ] || fail "the log: $(cat "$work/run/BBS/QUILLET/QUILLET.LOG")"
echo "package test passed: $deb"
