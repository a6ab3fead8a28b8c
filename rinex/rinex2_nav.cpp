// The body of RINEX 2 GPS navigation files (RINEX 2.11 section 6, table
// A4).
#include <array>

#include "common/gtime.hpp"
#include "rinex/bodies.hpp"
#include "rinex/fixed_fields.hpp"
#include "rinex/navigation3.hpp"

namespace kinepost::rinex_detail {
namespace {

// Layout of a navigation record (RINEX 2.11 table A4): PRN and epoch of the
// clock, then D19.12 fields, three on the first line from column 22 and four
// on each of the seven orbit lines from column 3.
constexpr int NAV_ROW_VALUES = 31;
constexpr int NAV_FIELD_WIDTH = 19;
constexpr int NAV_FIRST_COLUMNS[3] = {22, 41, 60};
constexpr int NAV_ORBIT_COLUMNS[4] = {3, 22, 41, 60};

// The ephemeris of one navigation record (RINEX 2.11 table A4): see
// gps_ephemeris_of, which the multi-system reader shares.
Ephemeris make_ephemeris(int prn, const GnssTime& toc,
                         const std::array<double, NAV_ROW_VALUES>& d) {
  return gps_ephemeris_of(prn, toc, d);
}

}  // namespace

// Reads the body of a navigation file into run.nav: records of a first line
// (PRN, clock epoch, three values) and seven orbit lines of four values,
// taken as they come. Lines whose clock epoch cannot be read are passed over
// while a first line is awaited. A record cut short by the end of the file
// is dropped. At the end the header's ionosphere coefficients (or the
// defaults) become the run's. Throws std::bad_alloc when the list cannot
// grow (the coefficients are then not copied).
void read_rinex2_nav_body(LineReader& in, const FileHeader& header, ReadRun& run) {
  std::array<double, NAV_ROW_VALUES> row{};
  LineText line;
  while (in.next(line)) {
    GnssTime toc;
    if (!field_time(line, 3, 17, toc)) continue;
    const int prn = field_int(line, 0, 2);  // not range-checked: see below
    for (int i = 0; i < 3; ++i)
      row[static_cast<std::size_t>(i)] = field_number(line, NAV_FIRST_COLUMNS[i], NAV_FIELD_WIDTH);
    bool complete = true;
    for (std::size_t k = 3; k < NAV_ROW_VALUES; k += 4) {
      if (!in.next(line)) {
        complete = false;
        break;
      }
      for (std::size_t i = 0; i < 4; ++i)
        row[k + i] = field_number(line, NAV_ORBIT_COLUMNS[i], NAV_FIELD_WIDTH);
    }
    if (!complete) break;
    grow_for_one(run.nav.ephemerides, run.nav_capacity, FIRST_NAV_CAPACITY,
                 run.limits.max_ephemerides);
    // Like ObsRecord::prn, the PRN of an ephemeris is stored as written; a
    // consumer indexing per-satellite tables must check 1 <= prn <= 32.
    run.nav.ephemerides.push_back(make_ephemeris(prn, toc, row));
  }
  run.nav.iono_params = header.iono;
}

}  // namespace kinepost::rinex_detail
