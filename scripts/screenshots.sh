#!/usr/bin/env bash
# Renders the desktop program's three windows to docs/main-window.png,
# docs/kml-dialog.png and docs/text-viewer.png on Qt's offscreen platform
# (no display needed). Builds kinepost-screenshots first when needed, in
# build/ (or $BUILD_DIR). With the shared receiver data present, the main
# window shows a finished single-mode run on BAHR and the viewer its result.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" >/dev/null
fi
cmake --build "$build" --target kinepost-screenshots >/dev/null
data=${KINEPOST_DATA_DIR:-$root/../shared/data}
[ -d "$data" ] && data=$(cd "$data" && pwd)
rover="$data/C7_bahr_2004162_1h_nav/bahr1620.04o"
args=("$root/docs")
[ -f "$rover" ] && args+=("$rover")
mkdir -p "$root/docs"
QT_QPA_PLATFORM=offscreen "$build/gui/kinepost-screenshots" "${args[@]}"
