#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job on the built-in
# sample: a simulated 1 km drive processed in kinematic L1+L2 combined mode.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
"${BUILD_DIR:-$root/build}/cli/kinepost-cli" demo "${1:-kinepost-demo}"
