#!/usr/bin/env bash
# A sweep of a whole file base: small archives in 100 folders, each with another board's
# advertisement that the strip list names, a text member that deep mode deletes and a program.
# quillet --sweep with N workers (default: the processors) against the same job scripted with
# the peer tools, one file per job under xargs -P N: Info-ZIP (zip -d, unzip, the Python weigh,
# zip -d) for a ZIP base, jlha and lhasa (jlha d, lhasa x, the weigh, jlha d) for an LZH base.
# And the sweep's scaling on the ZIP base: one worker's wall against N workers' (goal: N's at
# most 1.25 x one's / N, the row's "efficiency" one's / (N x N's) at least 0.80).
#
# The LZH base is smaller: jlha is a Java program (a quarter of a second a start, twice a file).
# The sweep's runs flush every rewrite to the disk, as every run does; the peer tools do not.
#   bash bench/sweep.sh BUILD_DIR        (ZIP_FILES, LZH_FILES, JOBS, ROUNDS override)
# shellcheck disable=SC2034  # the rounds' arrays are read by name (timed, report)
# shellcheck source=bench/bench_common.sh
source "$(dirname "$0")/bench_common.sh"
bench_setup "${1:-}" python3 zip unzip jlha lhasa xargs find
write_peer_jobs
zip_files=${ZIP_FILES:-$(sized 10000 300)}
lzh_files=${LZH_FILES:-$(sized 2000 60)}
jobs=${JOBS:-$(nproc)}

# The members of every archive.
mkdir src
printf 'Call the Other BBS at 555-0199, 24 hours, 14400 baud!\r\n' >src/OTHERBBS.TXT
for ((i = 0; i < 40; i++)); do printf 'This game is about a knight who looks for a lost crown.\r\n'; done >src/README.DOC
head -c 8000 /dev/urandom >src/GAME.EXE
(cd src && zip -q ../one.zip OTHERBBS.TXT README.DOC GAME.EXE && jlha a1q ../one.lzh OTHERBBS.TXT README.DOC GAME.EXE)
printf 'OTHERBBS.TXT\r\n' >STRIP.LST
printf 'STRIP=yes\nSTRIP_LIST=%s/STRIP.LST\nDEEP=yes\n' "$work" >quillet.env

# make_base KIND COUNT: master.KIND/dNN/fNNNNN.KIND, copies of one archive.
make_base() {
  local kind=$1 count=$2 i
  mkdir "master.$kind"
  for ((i = 0; i < 100; i++)); do mkdir "master.$kind/d$i"; done
  for ((i = 0; i < count; i++)); do cp "one.$kind" "master.$kind/d$((i % 100))/f$i.$kind"; done
}

# The job for one file, as a script of the peer tools does it.
cat >"$work/sweep_job.sh" <<'JOB'
set -e
f=$1; here=$(dirname "$0"); w=$(mktemp -d)
case $f in
  *.zip)
    zip -q -d "$f" OTHERBBS.TXT
    unzip -qq -o "$f" -d "$w"
    deep=$(python3 "$here/textcheck.py" "$w")
    # shellcheck disable=SC2086
    [ -z "$deep" ] || zip -q -d "$f" $deep ;;
  *.lzh)
    jlha dq "$f" OTHERBBS.TXT >/dev/null
    (cd "$w" && lhasa xq "$f")
    deep=$(python3 "$here/textcheck.py" -u "$w")
    # shellcheck disable=SC2086
    [ -z "$deep" ] || jlha dq "$f" $deep >/dev/null ;;
esac
rm -rf "$w"
JOB

reset_tree() { rm -rf tree && cp -r "master.$1" tree; }

peer_sweep() { find "$work/tree" -type f -print0 | xargs -0 -P "$jobs" -n 1 bash "$work/sweep_job.sh"; }

# check_tree KIND: every archive holds the program alone (a sample of them, and tests clean).
check_tree() {
  local f names
  for f in tree/d0/f0."$1" tree/d57/f57."$1" tree/d99/f99."$1"; do
    [ -f "$f" ] || continue
    if [ "$1" = zip ]; then
      names=$(unzip -Z1 "$f" | tr '\n' ' ')
      unzip -tqq "$f" || die "$f does not test clean"
    else
      names=$(lhasa l "$f" | awk 'toupper($NF) ~ /GAME|README|OTHERBBS/ { print toupper($NF) }' | tr '\n' ' ')
      lhasa t "$f" >/dev/null || die "$f does not test clean"
    fi
    [ "$names" = "GAME.EXE " ] || die "$f holds $names"
  done
}

# sweep_row KIND COUNT LABEL: the sweep against the peer script, same N.
sweep_row() {
  local kind=$1 count=$2 label=$3
  make_base "$kind" "$count"
  tq=(); ts=()
  for ((r = 0; r < $(rounds 2); r++)); do
    reset_tree "$kind"
    timed tq "$quillet" --sweep tree -f quillet.env --jobs "$jobs"
    check_tree "$kind"
    reset_tree "$kind"
    timed ts peer_sweep
    check_tree "$kind"
  done
  echo "$kind base, $count archives, $jobs workers:"
  report "$label" quillet tq script ts ""
}

sweep_row zip "$zip_files" "sweep vs Info-ZIP, xargs -P"
# The scaling: one worker against N, on the same base.
one=(); many=()
for ((r = 0; r < $(rounds 2); r++)); do
  reset_tree zip
  timed one "$quillet" --sweep tree -f quillet.env --jobs 1
  check_tree zip
  reset_tree zip
  timed many "$quillet" --sweep tree -f quillet.env --jobs "$jobs"
  check_tree zip
done
echo "zip base, $zip_files archives: the sweep with 1 and with $jobs workers:"
report "sweep, $jobs workers vs 1" "$jobs" many 1 one "<= $(awk -v n="$jobs" 'BEGIN { printf "%.3f", 1.25 / n }')"
echo "  efficiency one's / ($jobs x $jobs's): $(awk -v a="$(median "${one[@]}")" -v b="$(median "${many[@]}")" \
  -v n="$jobs" 'BEGIN { printf "%.2f", a / (n * b) }') (goal >= 0.80)"
rm -rf tree master.zip
sweep_row lzh "$lzh_files" "sweep vs jlha/lhasa, xargs -P"
