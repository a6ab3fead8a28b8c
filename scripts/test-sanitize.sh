#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer + UndefinedBehaviorSanitizer
# (and LeakSanitizer) into build-asan/ (or $BUILD_DIR) and runs it. Any
# sanitizer report fails the run, also one from a child process whose exit
# status a test does not look at (the command-line tests run kinepost-cli):
# every report is written into $BUILD_DIR/sanitizer-reports/, which must
# stay empty.
#
#   bash scripts/test-sanitize.sh          (JOBS=N sets the parallelism)
#
# Prints the build and test durations at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-asan}
jobs=${JOBS:-$(nproc)}
bash "$root/scripts/install-deps.sh"

start=$(date +%s)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKINEPOST_SANITIZE=ON -DKINEPOST_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs"
built=$(date +%s)

reports=$build/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:log_path=$reports/asan
export LSAN_OPTIONS=suppressions=$root/scripts/lsan-suppressions.txt
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan
cd "$build"
status=0
ctest --output-on-failure -j"$jobs" --timeout 1800 || status=$?
done_at=$(date +%s)

shopt -s nullglob
found=("$reports"/*)
if [ ${#found[@]} -gt 0 ]; then
  echo "sanitizer reports:"
  for f in "${found[@]}"; do
    echo "== $f"
    cat "$f"
  done
  status=1
fi
echo "sanitizer suite: build $((built - start)) s, tests $((done_at - built)) s, ${#found[@]} reports"
exit $status
