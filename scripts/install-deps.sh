#!/usr/bin/env bash
# Installs what the build, the tests, the package and the benchmarks need on a Debian 12 host.
# Safe to run again: packages already present are left alone. Needs root for apt-get.
set -euo pipefail
pkgs=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
      zlib1g-dev libdeflate-dev zip unzip 7zip unar lhasa jlha-utils python3 time libarchive-tools
      groff-base man-db dpkg-dev file socat arj lintian)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run this script as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
