#!/usr/bin/env bash
# Configures and builds KINEPOST (Ninja) into build/ (or $BUILD_DIR).
# The build type is $BUILD_TYPE when set; otherwise a folder configured
# before keeps its own (a Debug folder stays Debug), and a new one is
# Release. Further arguments go to cmake's configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
type_option=()
if [ -n "${BUILD_TYPE:-}" ]; then
  type_option=(-DCMAKE_BUILD_TYPE="$BUILD_TYPE")
elif [ ! -f "$build/CMakeCache.txt" ]; then
  type_option=(-DCMAKE_BUILD_TYPE=Release)
fi
cmake -S "$root" -B "$build" -G Ninja "${type_option[@]}" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
