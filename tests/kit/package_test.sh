#!/usr/bin/env bash
# The Debian package, built and checked as a sysop gets it: configure, build and package the
# product preset (no test or benchmark libraries), then check the package's fields and files,
# install it with dpkg into a throw-away root, and run the demo from the installed programs.
# Nothing on the machine itself is installed or changed. Run by scripts/test.sh; needs cmake,
# dpkg-dev (dpkg-shlibdeps, dpkg-buildflags), lintian, man-db, python3 and unzip
# (scripts/install-deps.sh).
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
# "Name <address>", as Debian's policy has it
# Each field is read whole before it is looked at: with pipefail, a grep -q that stops at its
# first match can leave dpkg-deb writing into a closed pipe, and the check fail on a field
# that holds what it looks for.
maintainer=$(field Maintainer)
grep -Eqx '[^<>]+ <[^<> ]+@[^<> ]+>' <<<"$maintainer" || fail "Maintainer: $maintainer"
description=$(field Description)
grep -q 'System/X' <<<"$description" || fail "Description: $description"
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

echo "-- lintian: no error, no warning (the overrides are packaging/lintian-overrides)"
# As root, lintian says that it would rather not be; that line is no finding.
lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian.out" 2>&1 ||
  { cat "$work/lintian.out"; fail "lintian"; }
if grep -E '^[EW]: ' "$work/lintian.out"; then fail "lintian's errors and warnings above"; fi

echo "-- the files: everything under /usr, the programs stripped"
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/files"
if grep -v '^\./usr/' "$work/files" | grep -v '^\./$'; then fail "files outside /usr"; fi
for f in bin/quillet bin/quilletfos bin/quilcfg bin/quilarc share/man/man1/quillet.1.gz \
         share/man/man1/quilletfos.1.gz share/man/man1/quilcfg.1.gz share/man/man1/quilarc.1.gz \
         share/man/man5/quillet.5.gz share/doc/quillet/copyright share/doc/quillet/changelog.Debian.gz \
         share/doc/quillet/README.md share/doc/quillet/SYSOP.md \
         share/lintian/overrides/quillet share/doc/quillet/examples/README \
         share/doc/quillet/examples/quillet.env share/doc/quillet/examples/STRIP.LST \
         share/doc/quillet/examples/ADS.LST share/doc/quillet/examples/ADVERT.TXT \
         share/doc/quillet/examples/quillet.socket share/doc/quillet/examples/quillet@.service \
         share/doc/quillet/examples/inetd.conf share/doc/quillet/examples/quillet-cleanup \
         share/doc/quillet/examples/quillet-cleanup.service share/doc/quillet/examples/quillet-cleanup.timer; do
  grep -qx "./usr/$f" "$work/files" || fail "no /usr/$f in the package"
done
# Directories 755, files 644, the programs and the cleanup script 755; all root's.
dpkg-deb -c "$deb" | while read -r mode owner _ _ _ path _; do
  [ "$owner" = root/root ] || fail "$path belongs to $owner"
  case $mode:$path in
    d*) want=drwxr-xr-x ;;
    *:./usr/bin/* | *:*/examples/quillet-cleanup) want=-rwxr-xr-x ;;
    *) want=-rw-r--r-- ;;
  esac
  [ "$mode" = "$want" ] || fail "$path is $mode, not $want"
done

echo "-- dpkg -i into a throw-away root"
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status"
# The root's own database knows no libc6: the dependencies were checked against this machine above.
dpkg --root="$root" --log="$work/dpkg.log" --force-not-root --force-depends -i "$deb" >"$work/dpkg.out" 2>&1 ||
  { cat "$work/dpkg.out"; fail "dpkg -i"; }
[ "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' quillet)" = "install ok installed" ] || fail "not installed"
doc=$root/usr/share/doc/quillet
# The changelog: gzip -9n (no name, no time), its newest entry this version.
gzip -t "$doc/changelog.Debian.gz" || fail "changelog.Debian.gz is no gzip file"
[ "$(od -An -tx1 -j4 -N4 "$doc/changelog.Debian.gz" | tr -d ' ')" = 00000000 ] || fail "changelog.Debian.gz keeps a time"
top=$(zcat "$doc/changelog.Debian.gz" | head -n 1)
[ "$top" = "quillet (${version}-1) unstable; urgency=medium" ] || fail "changelog: $top"
# The guides as in the tree, byte for byte: the README for developers, SYSOP.md for the sysop.
cmp -s "$doc/README.md" README.md || fail "README.md is not the tree's"
cmp -s "$doc/SYSOP.md" docs/SYSOP.md || fail "SYSOP.md is not the tree's docs/SYSOP.md"
# The copyright file: machine-readable, its licence text the MIT text of LICENSE.
head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright: $(head -n 1 "$doc/copyright")"
sed -n '/^License: Expat$/,$p' "$doc/copyright" | tail -n +2 | sed 's/^ //; s/^\.$//' >"$work/licence.deb"
sed -n '/^Permission is hereby granted/,/^SOFTWARE\.$/p' LICENSE >"$work/licence.src"
[ -s "$work/licence.src" ] || fail "no MIT text in LICENSE"
tail -n +3 "$work/licence.deb" | cmp -s - "$work/licence.src" || {
  diff <(tail -n +3 "$work/licence.deb") "$work/licence.src"; fail "copyright: the licence text is not LICENSE's"; }
for p in quillet quilletfos quilcfg quilarc; do
  exe=$root/usr/bin/$p
  # Each listing is read whole first: grep -q stopping early would fail the pipe (pipefail),
  # and a check in an if would then pass whatever the listing held.
  sections=$(readelf -S -W "$exe")
  if grep -q '\.debug_' <<<"$sections"; then fail "$p carries debug information"; fi
  grep -q ', stripped' <<<"$(file "$exe")" || fail "$p is not stripped: $(file "$exe")"
  if grep -Eq ' \.comment | \.note ' <<<"$sections"; then fail "$p keeps a .comment or .note section"; fi
  # The hardening of dpkg-buildflags: PIE, relro and bind-now, the stack protector, fortified calls.
  grep -q 'Type: *DYN' <<<"$(readelf -h "$exe")" || fail "$p is not PIE"
  grep -q GNU_RELRO <<<"$(readelf -l -W "$exe")" || fail "$p has no relro segment"
  grep -Eq 'BIND_NOW|FLAGS.*NOW' <<<"$(readelf -d -W "$exe")" || fail "$p is not linked with -z now"
  symbols=$(readelf --dyn-syms -W "$exe")
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$p has no stack protector"
  grep -Eq '__[a-z]+_chk@' <<<"$symbols" || fail "$p calls no fortified function"
  [ "$("$exe" --version | head -n 1)" = "$p $version" ] || fail "$p --version: $("$exe" --version)"
  grep -q -- '--version' <<<"$("$exe" --help)" || fail "$p --help"
done

echo "-- man finds and shows the installed pages"
for page in "1 quillet" "1 quilletfos" "1 quilcfg" "1 quilarc" "5 quillet"; do
  set -- $page
  where=$(man -M "$root/usr/share/man" -w "$1" "$2") || fail "man -w $1 $2"
  [ "$where" = "$root/usr/share/man/man$1/$2.$1.gz" ] || fail "man $1 $2 found $where"
  shown=$(MANWIDTH=80 man -M "$root/usr/share/man" "$1" "$2" 2>"$work/man.err") || fail "man $1 $2"
  grep -q "^NAME" <<<"$shown" || fail "man $1 $2"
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
