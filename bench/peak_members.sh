#!/usr/bin/env bash
# Peak resident set of `quilarc l`, `t`, `x` and `d` of one member at 65,535 members of a few
# bytes each (the most a ZIP end record counts; LZH the same count), ZIP written by Python's
# zipfile, LZH as level-0 -lh0- headers; then the 1 MB single-member timings, 60 rounds each,
# as a distribution in whole milliseconds (`quilarc x` of a 1 MB member against `unzip`).
#   bash bench/peak_members.sh BUILD_DIR
# shellcheck source=bench/bench_common.sh
source "$(dirname "$0")/bench_common.sh"
bench_setup "${1:-}" python3 unzip /usr/bin/time
python3 - <<'PY' || die "cannot write the archives"
import struct, zipfile
with zipfile.ZipFile("BIG.ZIP", "w", zipfile.ZIP_STORED) as z:
    for i in range(65535):
        z.writestr("F%05d.TXT" % i, b"x%d\n" % i)
def crc16(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc
out = bytearray()
for i in range(65535):
    name, data = b"F%05d.TXT" % i, b"x%d\n" % i
    body = b"-lh0-" + struct.pack("<IIHHBB", len(data), len(data), 0x5000, 0x5821, 0x20, 0)
    body += bytes([len(name)]) + name + struct.pack("<H", crc16(data))
    out += bytes([len(body), sum(body) & 0xFF]) + body + data
open("BIG.LZH", "wb").write(out + b"\0")
with zipfile.ZipFile("ONE.ZIP", "w", zipfile.ZIP_STORED) as z:
    z.writestr("R.BIN", bytes((i * 7919) & 0xFF for i in range(1000000)))
PY
for a in BIG.ZIP BIG.LZH; do
  line="$a:"
  for op in l t x d; do
    cp "$a" "W.${a##*.}"
    rm -rf out && mkdir out
    case $op in
      x) args=(x "W.${a##*.}" out) ;;
      d) args=(d "W.${a##*.}" F00007.TXT) ;;
      *) args=("$op" "W.${a##*.}") ;;
    esac
    peak=()
    peak_kib peak "$quilarc" "${args[@]}"
    line+=" $op $(mib "${peak[0]}") MiB"
  done
  echo "$line (goal < 8 MiB)"
done
# spread LABEL COMMAND...: 60 rounds into an empty directory, the count per whole millisecond.
spread() {
  local label=$1 r
  shift
  local ms=()
  for ((r = 0; r < 60; r++)); do
    rm -rf out && mkdir out
    local t0=${EPOCHREALTIME/[.,]/}
    "$@" >/dev/null || die "failed: $*"
    ms+=($(((${EPOCHREALTIME/[.,]/} - t0) / 1000)))
  done
  echo "$label (ms: rounds): $(printf '%s\n' "${ms[@]}" | sort -n | uniq -c | awk '{printf "%s:%s ", $2, $1}')"
}
spread "quilarc x, 1 MB" "$quilarc" x ONE.ZIP out
spread "quilarc t, 1 MB" "$quilarc" t ONE.ZIP
spread "unzip, 1 MB" unzip -q -o ONE.ZIP -d out
