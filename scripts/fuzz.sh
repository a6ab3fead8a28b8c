#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) and runs each for
# SECONDS (default 600) on a seed corpus made from the test fixtures and
# excerpts of the shared receiver data.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]   targets: fuzz_rinex fuzz_rinex3_obs fuzz_crinex
#                                                        fuzz_nav3 fuzz_kml fuzz_driver fuzz_batch_jobs
#
# Environment: BUILD_DIR (default build-fuzz), KINEPOST_DATA_DIR (default
# ../shared/data), FUZZ_JOBS (default 1: parallel libFuzzer workers per
# target), FUZZ_PARALLEL=1 runs the targets at the same time.
#
# The corpora grow in BUILD_DIR/corpus/TARGET (they are never committed: the
# seeds hold excerpts of the shared data); findings (crash-*, leak-*,
# timeout-*, oom-*) land in BUILD_DIR/findings/TARGET and make the script
# exit non-zero. A finding is replayed with
#   BUILD_DIR/fuzz/TARGET FILE
# and, once fixed, kept as a fixture in tests/robustness/fixtures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_rinex fuzz_rinex3_obs fuzz_crinex fuzz_nav3 fuzz_kml fuzz_driver fuzz_batch_jobs)
data=${KINEPOST_DATA_DIR:-$root/../shared/data}
build=${BUILD_DIR:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-1}
fixtures=$root/tests/robustness/fixtures

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DKINEPOST_FUZZ=ON -DKINEPOST_SANITIZE=ON \
  -DKINEPOST_BUILD_GUI=OFF -DKINEPOST_BUILD_TESTS=OFF -DKINEPOST_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}"

shopt -s nullglob

# The header of a RINEX file and its first N epochs (default 4); a file that
# is no observation file (navigation, or no epoch line found) is cut at 120
# lines. Keeps the seeds small so that a run of the driver stays short.
excerpt() {
  awk -v n="${2:-4}" '
    { line[NR] = $0 }
    header && /^ [ 0-9][0-9] [ 0-9][0-9] [ 0-9][0-9] [ 0-9][0-9] [ 0-9][0-9] / { epochs++ }
    header && epochs > n { exit }
    { print }
    /END OF HEADER/ { header = 1 }
    NR >= 120 && epochs == 0 { exit }' "$1"
}

# Seeds of the reader: small fixtures whole, real files as excerpts.
seed_rinex() {
  local dir=$build/corpus/fuzz_rinex f
  mkdir -p "$dir"
  for f in "$root"/rinex/tests/fixtures/* "$fixtures"/fuzz_rinex/*; do
    [ -f "$f" ] && cp "$f" "$dir/fixture-$(basename "$f")"
  done
  for f in "$data"/*/*.[0-9][0-9][oOnN] "$data"/*/*.obs; do
    [ -f "$f" ] && excerpt "$f" 6 > "$dir/data-$(basename "$(dirname "$f")")-$(basename "$f")"
  done
}

# The header of a Compact RINEX file and its first N lines after it
# (default 300): a few epochs.
crinex_excerpt() {
  awk -v n="${2:-300}" '
    body && ++lines > n { exit }
    { print }
    /END OF HEADER/ { body = 1 }' "$1"
}

# Seeds of the input layers: one read-size byte (see fuzz/fuzz_crinex.cpp)
# before Compact RINEX excerpts, plain and gzip, bzip2 and compress streams
# of them (whole and truncated), and the small compressed files whole.
seed_crinex() {
  local dir=$build/corpus/fuzz_crinex f name
  mkdir -p "$dir"
  local tmp=$build/corpus/crinex-excerpt
  for f in "$data"/E2_rinex3_reader_cases/hatanaka_pairs/*.crx "$data"/E2_rinex3_reader_cases/hatanaka_pairs/*.??[dD] \
           "$data"/E2_rinex3_reader_cases/rinex2_compressed/*.??d "$data"/E1_rinex3_real_stations/*/*.crx; do
    [ -f "$f" ] || continue
    name=$(basename "$f")
    crinex_excerpt "$f" 300 > "$tmp"
    { printf '\000'; cat "$tmp"; } > "$dir/crx-$name"
    { printf '\003'; gzip -c < "$tmp"; } > "$dir/gz-$name"
    { printf '\001'; bzip2 -c < "$tmp"; } > "$dir/bz2-$name"
    { printf '\002'; gzip -c < "$tmp" | head -c 700; } > "$dir/gzcut-$name"
  done
  rm -f "$tmp"
  for f in "$data"/E2_rinex3_reader_cases/rinex2_compressed/*.Z "$data"/E2_rinex3_reader_cases/nav/*.gz; do
    [ -f "$f" ] && { printf '\000'; cat "$f"; } > "$dir/file-$(basename "$f")"
  done
  for f in "$fixtures"/fuzz_crinex/*; do
    [ -f "$f" ] && cp "$f" "$dir/fixture-$(basename "$f")"
  done
  return 0
}

# Seeds of the navigation reader: the first records of every RINEX 3/4
# navigation file of the E sets (unpacked), the small ones whole.
seed_nav3() {
  local dir=$build/corpus/fuzz_nav3 f name
  mkdir -p "$dir"
  for f in "$fixtures"/fuzz_nav3/*; do
    [ -f "$f" ] && cp "$f" "$dir/fixture-$(basename "$f")"
  done
  while IFS= read -r f; do
    name=$(basename "$(dirname "$f")")-$(basename "$f" .gz)
    # (gzip ends on a closed pipe once head has its lines.)
    { gzip -dcf "$f" | head -n 200 > "$dir/data-$name"; } || true
  done < <(find "$data"/E2_rinex3_reader_cases/nav "$data"/E3_sim_static_skydel_GERCQIS/nav \
                "$data"/E4_sim_static_spirent_GERCQI/nav -type f 2>/dev/null
           find "$data"/E[1-5]* -type f \( -name '*N.rnx.gz' -o -name '*.nav' -o -name '*.21P' \) 2>/dev/null)
}

# Seeds of the RINEX 3/4 observation reader: the plain RINEX 3 observation
# files of the data as excerpts of their first epochs (whole files, first
# byte >= 4), and their bodies after each fixed header (first byte 0-3).
excerpt3() {
  awk -v n="${2:-4}" '
    header && /^> / { epochs++ }
    header && epochs > n { exit }
    { print }
    /END OF HEADER/ { header = 1 }' "$1"
}
seed_rinex3() {
  local dir=$build/corpus/fuzz_rinex3_obs f base v
  mkdir -p "$dir"
  for f in "$data"/E*/*/*.rnx "$data"/E*/*/*.[0-9][0-9][oO] "$data"/E*/*/*/*.obs "$data"/E*/*/*.obs; do
    [ -f "$f" ] || continue
    grep -q "OBSERVATION DATA\|  O  " <(head -1 "$f") || continue
    base=$(basename "$f")
    excerpt3 "$f" 3 > "$dir/file-$base"
    for v in 0 1 2 3; do
      { printf "\\00$v"; awk '/END OF HEADER/ { body = 1; next } body' "$dir/file-$base" | head -c 8000 || true; } \
        > "$dir/body$v-$base"
    done
  done
}

# Seeds of the KML conversion: one option byte (llh, X/Y/Z, DMS reading with
# tracks, points and offsets on) before each solution file.
seed_kml() {
  local dir=$build/corpus/fuzz_kml f flag
  mkdir -p "$dir"
  for f in "$fixtures"/*.pos; do
    for flag in 055 155 255; do
      { printf "\\$flag"; cat "$f"; } > "$dir/$flag-$(basename "$f")"
    done
  done
  for f in "$fixtures"/fuzz_kml/*; do cp "$f" "$dir/fixture-$(basename "$f")"; done
}

# Seeds of the batch file reader: the fixtures (jobs files of every column).
seed_batch() {
  local dir=$build/corpus/fuzz_batch_jobs f
  mkdir -p "$dir"
  for f in "$fixtures"/fuzz_batch_jobs/*; do cp "$f" "$dir/fixture-$(basename "$f")"; done
}

# Seeds of the driver: two option bytes, the rover excerpt, NUL, the
# reference excerpt, and for some a NUL and a navigation excerpt; option
# bytes for single, DGPS, kinematic L1+L2 forward/backward/combined and
# static, instantaneous and float-only resolution (see fuzz/fuzz_driver.cpp).
seed_driver() {
  local dir=$build/corpus/fuzz_driver f flag
  mkdir -p "$dir"
  local a1=$data/A1_aalborg_8m_2001247
  [ -f "$a1/site247j.01o" ] || return 0
  for flag in 000:150 001:150 006:150 016:150 026:152 047:151 122:150 306:353 006:151 006:152; do
    { printf "\\${flag%:*}\\${flag#*:}"; excerpt "$a1/site247j.01o" 3; printf '\0'
      excerpt "$a1/site24~1.01o" 3; } > "$dir/a1-${flag/:/-}"
  done
  { printf '\006\150'; excerpt "$a1/site247j.01o" 3; printf '\0'
    excerpt "$a1/site24~1.01o" 3; printf '\0'; head -n 40 "$a1/site247j.01n"; } > "$dir/a1-nav"
  for f in "$data"/D2_gpstk_rinex2_parser_fixtures/*.06o "$data"/D1_hostile_rinex2/*.[0-9][0-9][oO]; do
    { printf '\006\150'; excerpt "$f" 3; printf '\0'; excerpt "$a1/site24~1.01o" 3; } \
      > "$dir/rover-$(basename "$f")"
  done
  for f in "$fixtures"/fuzz_driver/*; do cp "$f" "$dir/fixture-$(basename "$f")"; done
  seed_driver_multi "$dir"
}

# Multi-system seeds: the option bytes, a systems byte (bit 7 set, bits 0-4
# G R E C J), then the simulator's five-system rover, base and mixed
# navigation texts (tests/robustness/fixtures/multi_system, written by
# scripts/multi-system-fixtures.sh): single with every system, GPS with
# Galileo, Galileo with BeiDou, GLONASS alone, QZSS with GPS; DGPS,
# kinematic L1+L2 forward and combined, static, NMEA output with every system.
seed_driver_multi() {
  local dir=$1 m=$fixtures/multi_system option_bytes
  [ -f "$m/multi_rover.rnx" ] || return 0
  for option_bytes in 000:150:237 000:150:205 000:150:214 000:150:202 000:150:221 000:000:237 \
              001:150:237 006:150:237 026:150:237 007:150:205 100:150:237 200:154:237; do
    IFS=: read -r a b c <<< "$option_bytes"
    { printf "\\$a\\$b\\$c"; cat "$m/multi_rover.rnx"; printf '\0'; cat "$m/multi_base.rnx"
      printf '\0'; cat "$m/multi_nav.rnx"; } > "$dir/multi-$a-$b-$c"
  done
}

nav="$data/A1_aalborg_8m_2001247/site247j.01n"
[ -f "$nav" ] && export KINEPOST_FUZZ_NAV="$nav"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Runs one target; its log goes to BUILD_DIR/findings/TARGET.log, the
# closing statistics (executions per second, coverage) to the terminal.
run_target() {
  local t=$1 dict=() max_len=65536 timeout=10
  local out=$build/findings/$t
  mkdir -p "$out"
  case $t in
    fuzz_rinex) seed_rinex; dict=(-dict="$root/fuzz/rinex.dict") ;;
    fuzz_crinex) seed_crinex; dict=(-dict="$root/fuzz/crinex.dict") ;;
    fuzz_nav3) seed_nav3; dict=(-dict="$root/fuzz/nav3.dict") ;;
    fuzz_rinex3_obs) seed_rinex3; dict=(-dict="$root/fuzz/rinex.dict") ;;
    fuzz_kml) seed_kml; dict=(-dict="$root/fuzz/kml.dict") ;;
    # A few epochs of two receivers fit in 32 kB (two multi-system epochs
    # with a mixed navigation excerpt in 24 kB); longer inputs only slow
    # the engine down without reaching new code.
    fuzz_driver) seed_driver; dict=(-dict="$root/fuzz/driver.dict"); max_len=32768 ;;
    fuzz_batch_jobs) seed_batch; max_len=4096 ;;
  esac
  local extra=()
  [ "$jobs" -gt 1 ] && extra=(-jobs="$jobs" -workers="$jobs")
  # libFuzzer writes the logs of parallel jobs into the working folder.
  (cd "$out" && "$build/fuzz/$t" "$build/corpus/$t" "${dict[@]}" "${extra[@]}" \
    -max_total_time="$seconds" -max_len="$max_len" -timeout="$timeout" -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$out/") > "$build/findings/$t.log" 2>&1 || true
  echo "== $t (${seconds}s): $(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$build/findings/$t.log" | tail -n 1)"
  grep -E 'stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$build/findings/$t.log" || true
}

if [ "${FUZZ_PARALLEL:-0}" = 1 ]; then
  for t in "${targets[@]}"; do run_target "$t" & done
  wait
else
  for t in "${targets[@]}"; do run_target "$t"; done
fi

status=0
for t in "${targets[@]}"; do
  found=("$build/findings/$t"/{crash,leak,timeout,oom,slow-unit}-*)
  if [ ${#found[@]} -gt 0 ]; then
    echo "FINDINGS of $t:" "${found[@]}"
    status=1
  fi
done
exit $status
