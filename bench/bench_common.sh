# shellcheck shell=bash
# Sourced by the bench/*.sh scripts: the build's quilarc, a scratch directory, the timer and the
# arithmetic of the results. Times are wall-clock, read from $EPOCHREALTIME (no process is
# started inside a timed span).
#
#   source "$(dirname "$0")/bench_common.sh"
#   bench_setup "${1:-}" TOOL...   quilarc and quillet from BUILD_DIR (default build/release of
#                                  the tree), the TOOLs checked, then cd into a fresh scratch
#                                  directory that is removed on exit
set -euo pipefail
# Run on its own (scripts/bench.sh runs every bench/*.sh) it has nothing to measure.
[[ ${BASH_SOURCE[0]} != "$0" ]] || exit 0

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

die() { echo "$*" >&2; exit 1; }

bench_setup() {
  local build=${1:-$bench_root/build/release}
  shift
  [ -x "$build/quilarc" ] || die "no $build/quilarc: build the quilarc target first"
  # shellcheck disable=SC2034  # used by the scripts that source this
  quilarc=$(realpath "$build/quilarc")
  # shellcheck disable=SC2034
  quillet=$(realpath "$build/quillet")
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || die "$tool is not installed"
  done
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cd "$work"
}

# timed ARRAY COMMAND...: runs COMMAND with its output discarded and appends its wall-clock
# microseconds to ARRAY. The clock is read in this shell, so the span holds the command and
# nothing else (no subshell). A failing command ends the benchmark: the time of a command that
# gave up is no measurement, and the checks afterwards may not see it (a delete that did nothing
# leaves an archive that still tests clean).
timed() {
  local -n timed_into=$1
  shift
  local t0=${EPOCHREALTIME/[.,]/}  # the decimal sign follows the locale
  "$@" >/dev/null || die "failed: $*"
  local t1=${EPOCHREALTIME/[.,]/}
  timed_into+=($((t1 - t0)))
}

# peak_kib ARRAY COMMAND...: runs COMMAND under /usr/bin/time and appends its peak resident set
# in KiB to ARRAY; a failing command ends the benchmark.
peak_kib() {
  local -n peak_into=$1
  shift
  /usr/bin/time -o "$work/.peak" -f '%M' "$@" >/dev/null || die "failed: $*"
  peak_into+=("$(tail -1 "$work/.peak")")
}

# most VALUES...: the largest (the worst peak of the rounds).
most() { printf '%s\n' "$@" | sort -g | tail -1; }

# Rounds and their spread. Every side runs once per round, the sides in turn, so that a noisy
# moment of the shared machine hits all of them alike. A row gives each side's median and range
# (fastest and slowest round) and the ratio ours / peer taken round by round (our round against
# the peer's round next to it): its median and range. Below 1 we are faster.
#
# median VALUES...: the middle value (the mean of the two middle ones).
median() {
  printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}

# spread US...: microseconds as "512.3 ms [498.0-560.1]" (or seconds from 1 s on).
spread() {
  printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END {
    m = NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
    if (m < 1e6) printf "%.1f ms [%.1f-%.1f]", m / 1e3, a[1] / 1e3, a[NR] / 1e3
    else printf "%.3f s [%.3f-%.3f]", m / 1e6, a[1] / 1e6, a[NR] / 1e6 }'
}

# ratio_spread OURS PEER: of the two arrays (names), the ratios OURS[i] / PEER[i] round by round
# as "1.09 [1.02-1.13]".
ratio_spread() {
  local -n rs_ours=$1 rs_peer=$2
  local i
  for ((i = 0; i < ${#rs_ours[@]} && i < ${#rs_peer[@]}; i++)); do
    awk -v a="${rs_ours[i]}" -v b="${rs_peer[i]}" 'BEGIN { if (b < 1) b = 1; print a / b }'
  done | sort -g | awk '{ a[NR] = $1 } END {
    m = NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
    printf "%.2f [%.2f-%.2f]", m, a[1], a[NR] }'
}

# report LABEL OURS_NAME OURS PEER_NAME PEER [GOAL]: one row of a benchmark (OURS and PEER are
# arrays of microseconds, by name; GOAL the target of the ratio, as "<= 1.2").
report() {
  local label=$1 on=$2 oa=$3 pn=$4 pa=$5 goal=${6:-}
  local -n rp_ours=$oa rp_peer=$pa
  printf '  %-32s %s %s, %s %s; %s/%s %s%s, %d rounds\n' "$label" "$on" "$(spread "${rp_ours[@]}")" \
    "$pn" "$(spread "${rp_peer[@]}")" "$on" "$pn" "$(ratio_spread "$oa" "$pa")" "${goal:+ (goal $goal)}" \
    "${#rp_ours[@]}"
}

# rounds DEFAULT: the number of rounds, ROUNDS from the environment or the script's default.
rounds() { echo "${ROUNDS:-$1}"; }

# sized FULL QUICK: FULL, or QUICK when the run is a quick one (QUICK set, scripts/bench.sh
# --quick).
sized() { if [ -n "${QUICK:-}" ]; then echo "$2"; else echo "$1"; fi; }

# mib KIB: kibibytes as mebibytes to one decimal.
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# --- Whole runs ----------------------------------------------------------------------------------
#
# quillet run on an upload in a board tree of its own (bench/board.py), against the same job
# done by a script of the peer tools: the strip list's names deleted, every member extracted and
# weighed as deep mode weighs it (bench_weigh in C where it is built, else one Python pass), the
# text-only ones deleted, the board's
# advertisement filled in and added.

board_py=$bench_root/bench/board.py

# make_upload ZIP|LZH PATH MEGABYTES MEMBERS: the upload, with PATH.strip and PATH.deep beside it.
make_upload() { python3 "$board_py" upload "$@" || die "cannot make the upload $2"; }

# make_board DIR UPLOAD STRIPNAMES [--strip-only]: a board tree around a copy of the upload.
make_board() { python3 "$board_py" board "$@" || die "cannot lay out the board $1"; }

# reset_board DIR MASTER: the upload back as it came, the work directory empty, no log.
reset_board() {
  cp "$2" "$1/UPLOAD/$(basename "$2" | tr '[:lower:]' '[:upper:]')"
  rm -rf "$1/WORK" "$1/BBS/QUILLET/QUILLET.LOG"
  mkdir "$1/WORK"
}

# quillet_cmd DIR: sets quillet_argv to the command line of quillet for node 1 of the board, a
# local log-on: the board on drive D:, started in the node's directory (env, so no subshell;
# for timed and peak_kib).
quillet_cmd() {
  # shellcheck disable=SC2034  # used by the scripts that source this
  quillet_argv=(env -C "$1/NODE1" "DOSDRIVE_D=$1" 'SYSTEM=D:\BBS' "$quillet" 1)
}

# write_peer_jobs: in the scratch directory, zip_job.sh BOARD UPLOAD (the job scripted with
# Info-ZIP: zip -d, unzip, the check, zip -d, zip -u) and lzh_job.sh BOARD UPLOAD (with jlha and
# lhasa: jlha d, lhasa x, the check, jlha d, jlha a).
write_peer_jobs() {
  cat >"$work/textcheck.py" <<'PY'
# The members deep mode deletes: share of printable bytes (0x20-0x7E) in the first 64000, CR and
# LF not counted, 95 or more; names holding NFO, DIZ or INI are spared. Upper-cased with -u.
import os, sys
upper = sys.argv[1] == "-u"
for name in sorted(os.listdir(sys.argv[-1])):
    if any(k in (name.upper() if upper else name) for k in ("NFO", "DIZ", "INI")):
        continue
    with open(os.path.join(sys.argv[-1], name), "rb") as f:
        head = f.read(64000)
    counted = len(head) - head.count(b"\r") - head.count(b"\n")
    share = 100 if counted == 0 else sum(1 for b in head if 0x20 <= b <= 0x7E) * 100 // counted
    if share >= 95:
        print(name.upper() if upper else name)
PY
  cat >"$work/advert.sed" <<'SED'
s/@01LNODE/1/
s/@25LNAME/JOHN DOE/
s/@25LLOCA/SPRINGFIELD, IL/
s/@06LBAUD/0/
s/@08LDATE/12-24-96/
s/@08LTIME/21:40:00/
s/@20LCONF/GAMES/
s/@12LUPFL/UPLOAD/
s/@05RTBYT/1/
SED
  # The weighing at C speed (bench_weigh, the same rules as textcheck.py) where the build has
  # it, so that the script is measured at its best.
  local weigh="python3 $work/textcheck.py"
  [ ! -x "$(dirname "$quilarc")/bench/bench_weigh" ] || weigh=$(dirname "$quilarc")/bench/bench_weigh
  echo "$weigh" >"$work/weigh.cmd"
  cat >"$work/zip_job.sh" <<'JOB'
set -e
b=$1; up=$b/UPLOAD/$2; here=$(dirname "$0")
# shellcheck disable=SC2046  # the names are words
zip -q -d "$up" $(tr -d '\r' <"$b/BBS/QUILLET/STRIP.LST")
unzip -qq -o "$up" -d "$b/WORK"
# shellcheck disable=SC2046
deep=$($(cat "$here/weigh.cmd") "$b/WORK")
# shellcheck disable=SC2086
[ -z "$deep" ] || zip -q -d "$up" $deep
rm -rf "$b/WORK"/*
sed -f "$here/advert.sed" "$b/BBS/QUILLET/ADVERT.TXT" >"$b/WORK/ADVERT.TXT"
zip -q -j -u "$up" "$b/WORK/ADVERT.TXT"
JOB
  cat >"$work/lzh_job.sh" <<'JOB'
set -e
b=$1; up=$b/UPLOAD/$2; here=$(dirname "$0")
# shellcheck disable=SC2046
jlha dq "$up" $(tr -d '\r' <"$b/BBS/QUILLET/STRIP.LST") >/dev/null
(cd "$b/WORK" && lhasa xq "$up")
# shellcheck disable=SC2046
deep=$($(cat "$here/weigh.cmd") -u "$b/WORK")
# shellcheck disable=SC2086
[ -z "$deep" ] || jlha dq "$up" $deep >/dev/null
rm -rf "$b/WORK"/*
sed -f "$here/advert.sed" "$b/BBS/QUILLET/ADVERT.TXT" >"$b/WORK/ADVERT.TXT"
(cd "$b/WORK" && jlha a1q "$up" ADVERT.TXT)
JOB
}

# member_names ARCHIVE: the members' names, upper-cased and sorted (unzip lists a ZIP archive,
# lhasa an LZH one).
member_names() {
  case $1 in
    *.ZIP) unzip -Z1 "$1" ;;
    *) lhasa l "$1" | awk 'NR > 2 && !/^-+ / && !/^-+$/ { print $NF }' | sed '$d' ;;
  esac | tr '[:lower:]' '[:upper:]' | sort
}

# check_job MASTER RESULT: RESULT holds MASTER's members but those in MASTER.strip and
# MASTER.deep, and ADVERT.TXT, and tests clean.
check_job() {
  local gone
  gone=$(cat "$1.strip" "$1.deep" | sort)
  cmp -s <({ member_names "$1" | comm -23 - <(echo "$gone"); echo ADVERT.TXT; } | sort) <(member_names "$2") ||
    die "$2 does not hold the members it should"
  case $2 in
    *.ZIP) unzip -tq "$2" >/dev/null || die "$2 does not test clean" ;;
    *) lhasa tq "$2" >/dev/null || die "$2 does not test clean" ;;
  esac
}
