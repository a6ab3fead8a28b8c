#!/usr/bin/env bash
# Builds KINEPOST (Release) and the Debian package build/package/kinepost_<version>_<arch>.deb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
(cd "$build" && cpack -G DEB -B "$build/package")
ls "$build"/package/*.deb
