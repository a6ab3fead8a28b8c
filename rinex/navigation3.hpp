// Reader of multi-system navigation files: RINEX 3.00-3.05 records of GPS,
// Galileo, BeiDou, QZSS and GLONASS (SBAS and NavIC records read past),
// RINEX 4.00 "> EPH", "> ION", "> STO" and "> EOP" records, and RINEX 2
// GLONASS navigation files.
//
// GPS legacy records become Ephemeris values filled exactly as the RINEX 2
// reader fills them (the same field readers, the same derived times), so a
// RINEX 3 or 4 file and a RINEX 2 file of the same broadcast data give the
// same GPS list bit for bit. The other systems go to BroadcastData, with
// the header's IONOSPHERIC CORR (GPSA/B, QZSA/B, BDSA/B, GAL), TIME SYSTEM
// CORR and LEAP SECONDS lines and the Klobuchar and NeQuick coefficients of
// RINEX 4 "> ION" records.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/records.hpp"
#include "rinex/fixed_fields.hpp"

namespace kinepost::rinex_detail {

// Lines of one file, each valid until the next call (see LineText).
class LineSource {
 public:
  virtual bool next(LineText& line) = 0;

 protected:
  ~LineSource() = default;
};

// The "RINEX VERSION / TYPE" line as the header reader met it.
struct VersionLine {
  double version = 0.0;    // F9.2 (also found one column to the right)
  char type = ' ';         // column 20: 'N' navigation, 'G' RINEX 2 GLONASS navigation
  bool first_line = true;  // the file's first line, as the format requires
};

// Values per GPS legacy record: the clock line's three and seven orbit
// lines of four (RINEX 2.11 table A4, RINEX 3.05 table A6).
inline constexpr int GPS_RECORD_VALUES = 31;

// The GPS ephemeris of one record: the PRN and clock epoch of its first
// line and its values d0-d30 (IS-GPS-200 subframes 1-3). The GPS week d21
// dates both the time of ephemeris and the transmission time. The one
// conversion of both readers.
Ephemeris gps_ephemeris_of(int prn, const GnssTime& toc,
                           const std::array<double, GPS_RECORD_VALUES>& d);

// The version of a "RINEX VERSION / TYPE" line: the F9.2 field, also when a
// writer puts it one column too far to the right.
double version_of_line(LineText line);

// Whether a file with this version line is read here: navigation files of
// version 3 and 4, and GLONASS navigation files of version 2.
bool reads_navigation(const VersionLine& version);

// Where the records of a file go: GPS ephemerides through add_gps (the
// caller's list, with its capacity rules), the rest into broadcast.
struct NavTarget {
  std::function<void(const Ephemeris&)> add_gps;
  BroadcastData& broadcast;
};

// What reading one file found.
struct NavFileSummary {
  // Ephemeris records met per system letter index of "GRECJSI", and of
  // them those stored (SBAS, NavIC and the messages not kept are read past).
  std::array<int, 7> records{};
  std::array<int, 7> stored{};
  // RINEX 4 records other than ephemerides.
  int ionosphere_records = 0;
  int time_offset_records = 0;        // "> STO"
  int earth_orientation_records = 0;  // "> EOP"
  int damaged = 0;  // records dropped: cut short, unreadable numbers, numbers out of range
  // Of the damaged records, those dropped for a number the user can look up
  // in the file: a satellite number beyond its system's slots ("E40") or a
  // GLONASS frequency channel outside -7..+6 ("R05 channel 9"): the first
  // MAX_NAMED_RECORDS different names, and the count of all such records.
  static constexpr int MAX_NAMED_RECORDS = 8;
  std::vector<std::string> out_of_range;
  int out_of_range_count = 0;
  bool out_of_range_unnamed = false;  // more names than those kept

  bool gps_ionosphere = false;       // the file set the GPS Klobuchar coefficients
  std::array<double, 8> gps_iono{};  // those coefficients (defaults for a missing half)
  std::string rejected;              // non-empty: why the whole file was refused (nothing stored)
};

// Reads the rest of a file whose version line has just been read: the
// header lines after it and every record. Throws std::bad_alloc when a list
// cannot grow.
NavFileSummary read_navigation_rest(LineSource& in, const VersionLine& version, NavTarget& target);

// Reads one whole navigation file held in memory (tests, tools): the
// version line must be its first line.
NavFileSummary read_navigation_text(std::string_view text, NavData& nav);

// Sorts the Kepler ephemerides by satellite index, reference time and
// message, the GLONASS ones by slot and reference time, and drops repeats
// of one broadcast (same satellite and message family, reference times
// within 1 ms): the same record read from two files.
void sort_unique_broadcast(BroadcastData& broadcast);

}  // namespace kinepost::rinex_detail
