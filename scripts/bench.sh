#!/usr/bin/env bash
# Builds KINEPOST (Release) and runs every benchmark:
#   1. golden_guard_tests (tests/golden/): whole runs on the Aalborg pair and
#      a simulated hour must still write the golden solution files byte for
#      byte (a speed change must not change a result); the benchmarks do not
#      run when it fails;
#   2. bench_matrix, bench_rinex, bench_pntpos, bench_engine, bench_output, bench_run,
#      bench_batch
#      (Google Benchmark; bench_run: whole postprocess_files runs in every
#      mode on simulated 1 h, 6 h and 24 h 1 Hz base+rover data, parse
#      throughput, peak memory per run; bench_batch: kinepost-cli batch over
#      16 one-hour 1 Hz kinematic jobs on 1, 2, 4 and 8 workers);
#   3. kinepost-cli end to end under GNU time -v on the same 1 h, 6 h and
#      24 h data: wall time and peak resident memory, and their growth.
# Arguments are passed to every Google Benchmark program (for example
# --benchmark_filter=BM_Run/kinematic). JSON results go to $BENCH_OUT
# (default <build>/bench-results). Simulated data is cached in
# $KINEPOST_BENCH_CACHE (default $TMPDIR/kinepost_bench_cache) and written
# on the first run only (about 125 MB for the 24 h day).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
out=${BENCH_OUT:-$build/bench-results}
export KINEPOST_BENCH_CACHE=${KINEPOST_BENCH_CACHE:-${TMPDIR:-/tmp}/kinepost_bench_cache}

benches=(bench_matrix bench_rinex bench_pntpos bench_engine bench_output bench_run bench_batch)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKINEPOST_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target golden_guard_tests kinepost-cli "${benches[@]}"
mkdir -p "$out"

echo "== result guard (golden solution files)"
"$build/tests/golden/golden_guard_tests" --gtest_brief=1

for b in "${benches[@]}"; do
  echo "== $b"
  "$build/bench/$b" --benchmark_out="$out/$b.json" --benchmark_out_format=json "$@"
done

echo "== kinepost-cli end to end (GNU time -v), 1 Hz base + rover"
record_bytes=$("$build/bench/bench_run" --prepare-data | sed -n 1p)  # sizeof(ObsRecord)
if [ ! -x /usr/bin/time ]; then
  echo "GNU time (/usr/bin/time, Debian package 'time') is missing: scripts/install-deps.sh"
  exit 0
fi
# Linear growth shows as constant wall_s/h and peak_MB/h columns.
printf '%-26s %5s %8s %8s %10s %9s %9s %10s %9s\n' mode hours wall_s wall_s/h epochs/s \
  peak_MB peak_MB/h records_MB peak/rec
for mode in "single:--mode single" "kinematic_l1l2:--mode kinematic --freq l1+l2" \
            "combined_kinematic_l1l2:--mode kinematic --freq l1+l2 --solution combined"; do
  name=${mode%%:*}
  read -r -a flags <<<"${mode#*:}"
  for hours in 1 6 24; do
    dir=$KINEPOST_BENCH_CACHE/day1hz_${hours}h
    files=("$dir/rover.24o" "$dir/rover.24n")
    [ "$name" = single ] || files+=("$dir/base.24o")
    log=$out/time_${name}_${hours}h.txt
    /usr/bin/time -v "$build/cli/kinepost-cli" "${flags[@]}" -o "$out/cli_${name}_${hours}h.pos" \
      "${files[@]}" 2>"$log"
    # wall clock "h:mm:ss" or "m:ss.ss" in seconds
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0;
             for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s}' "$log")
    peak_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
    # records held: one per satellite and receiver epoch, record_bytes each;
    # counted from the satellite counts of the epoch lines.
    records=$(awk 'FNR == 1 {body = 0} body && /^ [ 0-9][0-9] [ 0-9][0-9] [ 0-9][0-9] / {n += substr($0, 30, 3)}
                   /END OF HEADER/ {body = 1} END {print n}' "${files[@]:0:1}" ${files[2]:+"${files[2]}"})
    awk -v m="$name" -v h="$hours" -v w="$wall" -v k="$peak_kb" -v r="$records" -v b="$record_bytes" 'BEGIN {
          rec_mb = r * b / 1048576; printf "%-26s %5d %8.2f %8.3f %10.0f %9.1f %9.2f %10.1f %9.2f\n",
          m, h, w, w / h, h * 3600 / (w > 0 ? w : 1), k / 1024, k / 1024 / h, rec_mb,
          (k / 1024) / (rec_mb > 0 ? rec_mb : 1) }'
  done
done
echo "JSON results and GNU time logs: $out"
