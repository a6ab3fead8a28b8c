#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) and runs each for
# SECONDS (default 600) on a seed corpus made from the test fixtures and
# excerpts of the shared receiver data.
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]     targets: fuzz_rinex fuzz_kml fuzz_driver
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_rinex fuzz_kml fuzz_driver)
data=${KINEPOST_DATA_DIR:-$root/../shared/data}
build=${BUILD_DIR:-$root/build-fuzz}

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DKINEPOST_FUZZ=ON -DKINEPOST_SANITIZE=ON \
  -DKINEPOST_BUILD_GUI=OFF -DKINEPOST_BUILD_TESTS=OFF -DKINEPOST_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}"

# Seed corpora: small fixtures whole, real files cut to their first 200 lines.
seed() {
  local dir=$1; shift
  mkdir -p "$dir"
  for f in "$@"; do
    [ -f "$f" ] || continue
    head -n 200 "$f" > "$dir/$(basename "$f")"
  done
}
shopt -s nullglob
seed "$build/corpus/fuzz_rinex" "$root"/rinex/tests/fixtures/* "$data"/*/*.[0-9][0-9][oOnN] "$data"/D1_hostile_rinex2/* "$data"/D2_gpstk_rinex2_parser_fixtures/*
seed "$build/corpus/fuzz_kml" "$root"/kml/tests/fixtures/* "$root"/cli/tests/fixtures/*.pos
seed "$build/corpus/fuzz_driver" "$data"/A1_aalborg_8m_2001247/site247j.01o "$data"/D2_gpstk_rinex2_parser_fixtures/*
nav="$data/A1_aalborg_8m_2001247/site247j.01n"
[ -f "$nav" ] && export KINEPOST_FUZZ_NAV="$nav"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for t in "${targets[@]}"; do
  echo "== $t for ${seconds}s"
  mkdir -p "$build/findings/$t"
  "$build/fuzz/$t" "$build/corpus/$t" -max_total_time="$seconds" -max_len=65536 \
    -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$t/" 2>&1 | tail -n 25
done
