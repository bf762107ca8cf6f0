#!/usr/bin/env bash
# Builds everything and runs every test: the release build's suite, the Debian package (built
# from the product preset, installed into a throw-away root, the demo run from it), the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzz target for a short
# fixed time from its seeds. Installs what is missing first (as root).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

echo "== release build and tests"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

echo "== package"
JOBS=$jobs tests/kit/package_test.sh

echo "== sanitizer build and tests"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"

echo "== fuzz targets"
scripts/fuzz.sh "${FUZZ_SECONDS:-20}"
