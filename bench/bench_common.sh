# shellcheck shell=bash
# Sourced by the bench/*.sh scripts: the build's quilarc, a scratch directory, the timer and the
# arithmetic of the results. Times are wall-clock, read from $EPOCHREALTIME (no process is
# started inside a timed span).
#
#   source "$(dirname "$0")/bench_common.sh"
#   bench_setup "${1:-}" TOOL...   quilarc from BUILD_DIR (default build/release of the tree),
#                                  the TOOLs checked, then cd into a fresh scratch directory
#                                  that is removed on exit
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

# seconds US [DECIMALS]: microseconds as seconds, to four decimals unless told otherwise.
seconds() { awk -v u="$1" -v d="${2:-4}" 'BEGIN { printf "%." d "f", u / 1e6 }'; }

# peak_kib ARRAY COMMAND...: runs COMMAND under /usr/bin/time and appends its peak resident set
# in KiB to ARRAY; a failing command ends the benchmark.
peak_kib() {
  local -n peak_into=$1
  shift
  /usr/bin/time -o "$work/.peak" -f '%M' "$@" >/dev/null || die "failed: $*"
  peak_into+=("$(tail -1 "$work/.peak")")
}

# least / most VALUES...: the smallest / largest (the best time; the worst peak).
least() { printf '%s\n' "$@" | sort -g | head -1; }
most() { printf '%s\n' "$@" | sort -g | tail -1; }

# ratio A B: A / B to two decimals (B taken as at least 1, the unit of the times).
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b < 1) b = 1; printf "%.2f", a / b }'; }

# mib KIB: kibibytes as mebibytes to one decimal.
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
