#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job on the built-in
# sample: a simulated 1 km drive processed in kinematic L1+L2 combined mode.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
# Its own folder kinepost-demo/ is renewed at every run; a folder given as
# the argument must not hold the demo's files yet.
if [ $# -eq 0 ]; then
  "${BUILD_DIR:-$root/build}/cli/kinepost-cli" demo --force kinepost-demo
else
  "${BUILD_DIR:-$root/build}/cli/kinepost-cli" demo "$1"
fi
