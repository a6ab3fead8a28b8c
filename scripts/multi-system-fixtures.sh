#!/usr/bin/env bash
# Writes the observation and navigation texts of the multi-system
# robustness tests, which are also seeds of the driver fuzz target, into
# tests/robustness/fixtures/multi_system/: a one-minute static run of the
# simulator with all five constellations (RINEX 3.04), cut to its first two
# epochs and to a few
# satellites of each system, and the mixed navigation file cut to the
# ephemerides of those satellites nearest the run. Small on purpose: a
# fuzzed driver run has to stay short.
#
#   bash scripts/multi-system-fixtures.sh [KINEPOST_SIM]   (default build/sim/kinepost-sim)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sim=${1:-$root/build/sim/kinepost-sim}
out=$root/tests/robustness/fixtures/multi_system
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$sim" short-static -o "$tmp" --systems G,E,C,J,R --rinex 3 --duration 60 --interval 30 \
  --no-faults >/dev/null
keep="G06 G07 G19 G21 G24 G26 G27 R05 R06 R11 E03 E04 E09 C01 C23 C24 C25 J01 J02"

# The header, then each epoch with only the kept satellites (the count of
# the epoch line rewritten), at most two epochs.
cut_obs() {
  awk -v keep="$keep" '
    BEGIN { n = split(keep, k, " "); for (i = 1; i <= n; ++i) want[k[i]] = 1 }
    function flush() { if (epoch != "") { printf "%s%3d\n", substr(epoch, 1, 32), count; printf "%s", lines } }
    !body { print; if (/END OF HEADER/) body = 1; next }
    /^>/ { flush(); if (++epochs > 2) { epoch = ""; exit } epoch = $0; lines = ""; count = 0; next }
    substr($0, 1, 3) in want { lines = lines $0 "\n"; ++count }
    END { flush() }' "$1"
}

# The header, then the records of the kept satellites whose epoch (hour and
# minute) lies nearest the run: GPS 02:00, GLONASS 02:45 and 03:15, the others 03:00.
cut_nav() {
  awk -v keep="$keep" '
    BEGIN { n = split(keep, k, " "); for (i = 1; i <= n; ++i) want[k[i]] = 1 }
    !body { print; if (/END OF HEADER/) body = 1; next }
    /^[A-Z]/ {
      sys = substr($0, 1, 1); at = substr($0, 16, 5)
      take = (substr($0, 1, 3) in want) &&
             ((sys == "G" && at == "02 00") || (sys == "R" && (at == "02 45" || at == "03 15")) ||
              (sys != "G" && sys != "R" && at == "03 00"))
    }
    take' "$1"
}
cut_obs "$tmp"/ROVR*_MO.rnx > "$out/multi_rover.rnx"
cut_obs "$tmp"/BASE*_MO.rnx > "$out/multi_base.rnx"
cut_nav "$tmp"/ROVR*_MN.rnx > "$out/multi_nav.rnx"
wc -c "$out"/multi_*.rnx
