#!/usr/bin/env bash
# How the work grows with the members of a ZIP upload: the same 55 MB or so as 1,000 and as
# 10,000 members (bench/board.py: programs and packed data, with the realistic upload's
# advertisements among them).
#  - `quilarc x` of the whole archive against `unzip -o -q` into an empty directory;
#  - the whole run (strip, deep mode, advertisement) against the Info-ZIP script
#    (bench_common.sh), with the peak resident set of both;
#  - deletions: the strip pass alone, its list naming 500 members of the 1,000-member upload,
#    against the same pass naming one of them.
# Interleaved rounds: medians, ranges and the ratio round by round (bench_common.sh). Every
# result must hold the right members. QUICK=1: 1,000 members only.
#   bash bench/members.sh BUILD_DIR
# shellcheck disable=SC2034  # the rounds' arrays are read by name (timed, report)
# shellcheck source=bench/bench_common.sh
source "$(dirname "$0")/bench_common.sh"
bench_setup "${1:-}" python3 zip unzip /usr/bin/time
write_peer_jobs

# growth MEMBERS ROUNDS
growth() {
  local n=$1 rounds=$2 master=$work/UP.ZIP
  make_upload ZIP "$master" 70 "$n"
  echo "$n members, $(($(stat -c %s "$master") / 1000000)) MB:"
  tq=(); tu=()
  for ((r = 0; r < rounds; r++)); do
    rm -rf q u; mkdir q u
    timed tq "$quilarc" x "$master" q
    timed tu unzip -o -q "$master" -d u
  done
  diff -rq q u >/dev/null || die "quilarc and unzip extracted different files"
  rm -rf q u
  report "quilarc x, $n members vs unzip" quilarc tq unzip tu "$([ "$n" -ge 10000 ] && echo "<= 0.6")"

  make_board "$work/q" "$master" "$master.strip"
  make_board "$work/s" "$master" "$master.strip"
  quillet_cmd "$work/q"
  tq=(); ts=(); rq=(); rs=()
  for ((r = 0; r < rounds; r++)); do
    reset_board "$work/q" "$master"
    timed tq "${quillet_argv[@]}"
    check_job "$master" "$work/q/UPLOAD/UP.ZIP"
    reset_board "$work/s" "$master"
    timed ts bash "$work/zip_job.sh" "$work/s" UP.ZIP
    check_job "$master" "$work/s/UPLOAD/UP.ZIP"
    reset_board "$work/q" "$master"
    peak_kib rq "${quillet_argv[@]}"
    reset_board "$work/s" "$master"
    peak_kib rs bash "$work/zip_job.sh" "$work/s" UP.ZIP
  done
  echo "  peak resident set of the whole run: quillet $(mib "$(most "${rq[@]}")") MiB (goal < 8 MiB)," \
    "script $(mib "$(most "${rs[@]}")") MiB"
  report "whole run, $n members vs the script" quillet tq script ts "$([ "$n" -ge 10000 ] && echo "<= 0.5")"
  rm -rf "$work/q" "$work/s"
  [ "$n" -ne 1000 ] || deletions "$master" "$(rounds 3)"
  rm -f "$master"*
}

# deletions MASTER ROUNDS: the strip pass with 500 names on its list against one name.
deletions() {
  local master=$1 rounds=$2
  member_names "$master" | grep '^F' | awk 'NR <= 500' >"$work/many.strip"  # (head would cut the pipe short)
  head -1 "$work/many.strip" >"$work/one.strip"
  make_board "$work/m" "$master" "$work/many.strip" --strip-only
  make_board "$work/o" "$master" "$work/one.strip" --strip-only
  local before
  before=$(member_names "$master" | wc -l)
  tm=(); to=()
  for ((r = 0; r < rounds; r++)); do
    reset_board "$work/m" "$master"
    quillet_cmd "$work/m"
    timed tm "${quillet_argv[@]}"
    [ "$(member_names "$work/m/UPLOAD/UP.ZIP" | wc -l)" -eq $((before - 500)) ] || die "500 deletions did not take"
    reset_board "$work/o" "$master"
    quillet_cmd "$work/o"
    timed to "${quillet_argv[@]}"
    [ "$(member_names "$work/o/UPLOAD/UP.ZIP" | wc -l)" -eq $((before - 1)) ] || die "the deletion did not take"
  done
  unzip -tq "$work/m/UPLOAD/UP.ZIP" >/dev/null || die "the archive after 500 deletions does not test clean"
  report "500 deletions in one pass vs 1" 500-deleted tm 1-deleted to "<= 1.5"
  rm -rf "$work/m" "$work/o"
}

growth 1000 "$(rounds 5)"
[ -n "${QUICK:-}" ] || growth 10000 "$(rounds 3)"
