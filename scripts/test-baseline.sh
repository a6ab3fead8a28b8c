#!/usr/bin/env bash
# Builds the matrix kernels for the baseline x86-64 instruction set only
# (-DKINEPOST_NO_VECTOR_CLONES: no AVX2 clone, whatever the processor) into
# build-baseline/ (or $BUILD_DIR) and runs what pins their results there:
# the byte-identity gate (tests/golden/), the matrix kit against its
# reference loops (common_tests), and the filter's tests, among them its
# update kernel against the reference update (relpos_tests).
# Only these test programs are built, so the step stays short.
#
#   bash scripts/test-baseline.sh          (JOBS=N sets the parallelism)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-baseline}
jobs=${JOBS:-$(nproc)}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKINEPOST_NO_VECTOR_CLONES=ON \
  -DKINEPOST_BUILD_GUI=OFF -DKINEPOST_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target golden_guard_tests common_tests relpos_tests
status=0
"$build/tests/golden/golden_guard_tests" --gtest_brief=1 || status=1
"$build/common/common_tests" --gtest_brief=1 || status=1
"$build/relpos/relpos_tests" --gtest_brief=1 || status=1
exit $status
