#!/usr/bin/env bash
# The whole run (strip, deep mode, advertisement) of a ZIP upload of about 55 MB as 10, 100,
# 1,000 and 10,000 members (bench/board.py), against:
#  - the floor: one read of the upload, libdeflate's decode of every member, one copy of the
#    archive written and flushed with its directory (bench_run_floor);
#  - the Info-ZIP script (bench_common.sh), its weighing in C (bench_weigh);
#  - with BEFORE=PATH, another build's quillet on the same board (a rewrite per pass).
# Interleaved rounds: medians, ranges and the ratio round by round. QUICK=1: 10 and 1,000.
#   [BEFORE=OTHER/quillet] bash bench/one_rewrite.sh BUILD_DIR
# shellcheck disable=SC2034  # the rounds' arrays are read by name (timed, report)
# shellcheck source=bench/bench_common.sh
source "$(dirname "$0")/bench_common.sh"
bench_setup "${1:-}" python3 zip unzip
write_peer_jobs
floor=$(dirname "$quilarc")/bench/bench_run_floor
[ -x "$floor" ] || die "no $floor: build the bench_run_floor target first"
before=${BEFORE:-}

row() {
  local n=$1 rounds=$2 master=$work/UP.ZIP
  make_upload ZIP "$master" 70 "$n"
  echo "$n members, $(($(stat -c %s "$master") / 1000000)) MB:"
  make_board "$work/q" "$master" "$master.strip"
  make_board "$work/s" "$master" "$master.strip"
  quillet_cmd "$work/q"
  local ours=("${quillet_argv[@]}") theirs=()
  if [ -n "$before" ]; then
    theirs=("${ours[@]}")
    theirs[${#theirs[@]} - 2]=$(realpath "$before")
  fi
  tq=(); ts=(); tf=(); tb=()
  for ((r = 0; r < rounds; r++)); do
    reset_board "$work/q" "$master"
    timed tq "${ours[@]}"
    check_job "$master" "$work/q/UPLOAD/UP.ZIP"
    reset_board "$work/s" "$master"
    timed ts bash "$work/zip_job.sh" "$work/s" UP.ZIP
    check_job "$master" "$work/s/UPLOAD/UP.ZIP"
    rm -rf "$work/f" && mkdir "$work/f"
    timed tf "$floor" "$master" "$work/f/COPY.ZIP"
    if [ -n "$before" ]; then
      reset_board "$work/q" "$master"
      timed tb "${theirs[@]}"
      check_job "$master" "$work/q/UPLOAD/UP.ZIP"
    fi
  done
  report "whole run, $n members vs the floor" quillet tq floor tf "<= 1.15"
  report "whole run, $n members vs the script" quillet tq script ts "<= 0.5"
  if [ -n "$before" ]; then
    report "before, $n members vs the script" before tb script ts
    report "whole run, $n members vs before" quillet tq before tb
  fi
  rm -rf "$work/q" "$work/s" "$work/f" "$master"*
}

for n in $(sized "10 100 1000 10000" "10 1000"); do row "$n" "$(rounds 5)"; done
