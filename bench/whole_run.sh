#!/usr/bin/env bash
# Whole runs on a realistic upload: about 50 MB, 200 members (programs and packed data, a
# FILE_ID.DIZ), three other boards' advertisements the strip list names and three more under
# made-up names that deep mode deletes, and the board's advertisement added. quillet runs in a
# board tree of its own (bench/board.py) against the same job scripted with Info-ZIP (zip -d,
# unzip, a text check, zip -d, zip -u) for a ZIP upload and with jlha and lhasa for an LZH one
# (bench_common.sh). Interleaved rounds: medians, ranges and the ratio quilarc's time / the
# script's round by round; and the peak resident set of both (/usr/bin/time, the largest of the
# rounds; the script's is its largest program's). Every result must hold the right members and
# test clean.
#   bash bench/whole_run.sh BUILD_DIR
# shellcheck disable=SC2034  # the rounds' arrays are read by name (timed, report)
# shellcheck source=bench/bench_common.sh
source "$(dirname "$0")/bench_common.sh"
bench_setup "${1:-}" python3 zip unzip jlha lhasa /usr/bin/time
write_peer_jobs

# whole_run KIND LABEL GOAL
whole_run() {
  local kind=$1 label=$2 goal=$3 up master
  up=UP.$kind
  master=$work/$up
  make_upload "$kind" "$master" 72 200
  make_board "$work/q" "$master" "$master.strip"
  make_board "$work/s" "$master" "$master.strip"
  local job
  job=$work/$(tr '[:upper:]' '[:lower:]' <<<"$kind")_job.sh
  quillet_cmd "$work/q"
  tq=(); ts=(); rq=(); rs=()
  for ((r = 0; r < $(rounds 5); r++)); do
    reset_board "$work/q" "$master"
    timed tq "${quillet_argv[@]}"
    check_job "$master" "$work/q/UPLOAD/$up"
    reset_board "$work/s" "$master"
    timed ts bash "$job" "$work/s" "$up"
    check_job "$master" "$work/s/UPLOAD/$up"
    reset_board "$work/q" "$master"
    peak_kib rq "${quillet_argv[@]}"
    reset_board "$work/s" "$master"
    peak_kib rs bash "$job" "$work/s" "$up"
  done
  echo "$kind upload, $(($(stat -c %s "$master") / 1000000)) MB, $(member_names "$master" | wc -l) members:" \
    "peak resident set quillet $(mib "$(most "${rq[@]}")") MiB (goal < 8 MiB), script $(mib "$(most "${rs[@]}")") MiB"
  report "$label" quillet tq script ts "$goal"
  rm -rf "$work/q" "$work/s" "$master"
}

whole_run ZIP "whole run vs the Info-ZIP script" ""
whole_run LZH "whole run vs the jlha/lhasa script" ""
