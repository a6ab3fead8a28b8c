#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running KINEPOST
# need; only the missing ones, through sudo when not run as root.
set -euo pipefail

packages=(
  g++ clang cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-svg-dev fonts-liberation fonts-dejavu-core
  libxml2-utils python3-nmea2 python3-fastkml
  libclang-rt-14-dev time clang-format
  help2man lintian dpkg-dev file
  slurm-wlm munge
  libarchive-dev zlib1g-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
echo "installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
