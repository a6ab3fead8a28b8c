// The header of a RINEX file as the reader takes it: the version and type
// of every file, the observation codes of RINEX 2 and of RINEX 3/4
// observation files, the ionosphere coefficients of RINEX 2 navigation
// files; private to the reader.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "common/records.hpp"
#include "common/satellite.hpp"
#include "rinex/line_reader.hpp"
#include "rinex/navigation3.hpp"
#include "rinex/obs_codes.hpp"
#include "rinex/rinex.hpp"

namespace kinepost::rinex_detail {

// The time scale of the epochs of a RINEX 3 observation file ("TIME OF
// FIRST OBS", columns 48-50; blank: the system's own in a single-system
// file, GPS in a mixed one).
enum class TimeScale { Gps, Galileo, Qzss, Irnss, BeiDou, GlonassUtc };

// What a RINEX 3/4 observation header gives.
struct Rinex3ObsHeader {
  // "SYS / # / OBS TYPES": the codes of each system in column order, and
  // for each code the divisor of "SYS / SCALE FACTOR" (1 where none).
  std::array<std::vector<ObsCode>, GNSS_SYSTEM_COUNT> codes{};
  std::array<std::vector<double>, GNSS_SYSTEM_COUNT> scale{};
  std::array<bool, GNSS_SYSTEM_COUNT> declared{};
  TimeScale time_scale = TimeScale::Gps;
  bool time_scale_written = false;
  // "SYS / PHASE SHIFT": read and kept, not applied: the header reports
  // corrections the writer has already applied to the phases in the file
  // (quarter-cycle alignments of the tracking modes).
  struct PhaseShift {
    char system;
    ObsCode code;
    double cycles;
  };
  std::vector<PhaseShift> phase_shifts;
  // "GLONASS SLOT / FRQ #": the channel of each slot, range-checked.
  std::array<int, SYSTEM_SLOTS[1]> glonass_channels = unknown_glonass_channels();
  // Its entries passed over for a slot outside 1-27 or a channel outside
  // -7..+6, as written ("R30  1", "R05  9"): the first MAX_NAMED_ENTRIES, and
  // the count of all.
  static constexpr int MAX_NAMED_ENTRIES = 8;
  std::vector<std::string> glonass_entries_passed_over;
  int glonass_entries_passed_over_count = 0;
};

struct FileHeader {
  char type = ' ';       // column 20 of "RINEX VERSION / TYPE": 'O', 'N', 'G', 'M', ...
  char system = ' ';     // column 40 of it: 'G', 'R', 'E', 'C', 'J', 'M', ...
  double version = 0.0;  // columns 0-19 of it; 0 when blank or missing
  // RINEX 2: the observation codes in column order; only the first
  // MAX_OBS_TYPES are kept, but code_count counts every code read, for the
  // body's layout.
  std::array<std::array<char, 2>, MAX_OBS_TYPES> codes{};
  int code_count = 0;
  std::array<double, 8> iono = DEFAULT_IONO_PARAMS;
  Rinex3ObsHeader rinex3;
  // The version line; for the files navigation3 reads, the header stops
  // right behind it.
  VersionLine version_line;
};

// The layouts a version number selects.
enum class Layout { Rinex2, Rinex3, Unsupported };

// RINEX 2 layout for versions below 3 (also a blank or missing version, as
// the reader always took them), RINEX 3 for 3.00-3.05 and 4.00-4.02, and
// no layout for anything else.
Layout layout_of(double version);

// Reads header lines up to "END OF HEADER" (or the end of the file) and
// returns the file type character, blank when no "RINEX VERSION / TYPE" was
// seen. Lines of 60 characters or fewer, line end included, carry no label
// and are passed over; of the others the first label found is acted on:
// for a file of the RINEX 2 layout "RINEX VERSION / TYPE", "# / TYPES OF
// OBSERV", "ION ALPHA", "ION BETA", "END OF HEADER" in this order; for a
// RINEX 3/4 observation file its own labels. For a file the multi-system
// navigation reader takes (reads_navigation), the header stops right behind
// the version line.
char read_rinex_header(LineReader& in, FileHeader& header);

}  // namespace kinepost::rinex_detail
