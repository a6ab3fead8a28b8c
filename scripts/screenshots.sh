#!/usr/bin/env bash
# Renders the desktop program's windows to docs/main-window.png,
# docs/kml-dialog.png, docs/text-viewer.png and docs/plot-window.png on Qt's offscreen platform
# (no display needed). Builds kinepost-screenshots first when needed, in
# build/ (or $BUILD_DIR). With the shared receiver data present, the main
# window shows a finished single-mode run on BAHR and the viewer its result
# (the plot window is drawn only then).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" >/dev/null
fi
cmake --build "$build" --target kinepost-screenshots kinepost-cli kinepost-sim >/dev/null
data=${KINEPOST_DATA_DIR:-$root/../shared/data}
[ -d "$data" ] && data=$(cd "$data" && pwd)
rover="$data/C7_bahr_2004162_1h_nav/bahr1620.04o"
args=("$root/docs")
if [ -f "$rover" ]; then
  args+=("$rover")
  # The plot window shows a kinematic run on the simulator's slips drive,
  # with a ratio threshold of 100 so that float stretches lie between the
  # fixes.
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  "$build/sim/kinepost-sim" slips -o "$scratch" >/dev/null
  "$build/cli/kinepost-cli" --mode kinematic --ratio 100 --time gpst -o "$scratch/slips.pos" \
    "$scratch/rover.24o" "$scratch/rover.24n" "$scratch/base.24o" 2>/dev/null
  args+=("$scratch/slips.pos")
fi
mkdir -p "$root/docs"
QT_QPA_PLATFORM=offscreen "$build/gui/kinepost-screenshots" "${args[@]}"
