#!/usr/bin/env bash
# Lists the lines of product source (C++ sources and headers under version control, outside
# tests/ and build/) longer than 100 columns, as FILE:LINE: LENGTH, and exits with 1 when there
# is any. Columns are characters (UTF-8), tabs counted as one.
#   scripts/long-lines.sh [FOLDER...]   only these top-level folders (default: all of them)
set -euo pipefail
cd "$(dirname "$0")/.."
limit=100
if [ $# -gt 0 ]; then
  paths=("$@")
else
  paths=(.)
fi
found=0
while IFS= read -r -d '' file; do
  case "$file" in
    tests/* | build/*) continue ;;
  esac
  while IFS=: read -r line text; do
    echo "$file:$line: ${#text}"
    found=1
  done < <(LC_ALL=C.UTF-8 grep -n ".\{$((limit + 1)),\}" "$file" || true)
done < <(git ls-files -z -- "${paths[@]}" | grep -z -E '\.(cpp|h)$' || true)
exit "$found"
