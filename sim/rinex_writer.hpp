// Writers of RINEX 2.11 observation and GPS navigation files, strictly in the
// fixed-column layouts of the RINEX 2.11 format description (header labels
// in columns 61-80, epoch lines, F14.3 observations with loss-of-lock and
// signal-strength digits, D19.12 navigation values).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "common/records.hpp"

namespace kinepost::sim {

// A number in the Fortran "Dw.d" edit descriptor: sign, "0.", d digits, "D",
// exponent sign and two exponent digits, right-justified in w characters
// (e.g. -0.839701388031D-03 for w = 19, d = 12). Zero prints as 0.0...D+00.
// Values whose exponent would need three digits (below 1e-99 in magnitude)
// print as zero; larger than 1e99 do not occur in navigation data and print
// as the largest representable.
std::string fortran_d(double value, int width, int decimals);

// One header line: content left-justified in columns 1-60 (cut at 60), then
// the label in columns 61-80.
std::string header_line(const std::string& content, const std::string& label);

// What an observation file header says.
struct ObsHeader {
  std::string marker_name;
  std::string receiver_type;
  std::string antenna_type;
  std::string program_date;                 // "yyyymmdd hhmmss UTC" for PGM / RUN BY / DATE
  std::array<double, 3> approx_position{};  // ECEF (m)
  std::vector<std::string> codes;           // observation codes in column order
  double interval_s = 0.0;
  std::array<double, 6> first_obs{};  // GPS calendar epoch
  std::array<double, 6> last_obs{};
  int leap_seconds = 18;
  std::vector<std::string> comments;
};

std::string obs_header_text(const ObsHeader& header);

// One observation value of a data record. Absent values print as blanks.
struct ObsValue {
  double value = 0.0;
  int lli = 0;       // loss-of-lock indicator (0 = blank)
  int strength = 0;  // signal strength 1-9 (0 = blank)
  bool present = false;
};

// One satellite's data record of an epoch: its PRN and one value per code.
struct SatRecord {
  char system = 'G';  // RINEX 3 system letter (RINEX 2 files are GPS only)
  int prn = 0;
  std::vector<ObsValue> values;
};

// Appends one 16-character observation field: F14.3, then the loss-of-lock
// and signal-strength digits (blank for 0). An absent value, or one that
// F14.3 cannot hold, is written as 16 blanks.
void append_observation_value(std::string& out, const ObsValue& value);

// Appends an epoch (flag 0): the epoch line " yy mm dd hh mm ss.sssssss  0nnn"
// with up to 12 satellites "Gnn" per line (continuation lines indented to
// column 33), then each satellite's data lines, five values per line, F14.3
// plus the two indicator digits. A value that F14.3 cannot hold is written
// as absent. Trailing blanks of data lines are dropped.
void append_epoch(std::string& out, const std::array<double, 6>& epoch,
                  const std::vector<SatRecord>& sats);

// What a navigation file header says.
struct NavHeader {
  std::string program_date;
  std::array<double, 8> iono{};  // alpha0..3, beta0..3
  int leap_seconds = 18;
  std::vector<std::string> comments;
};

std::string nav_header_text(const NavHeader& header);

// Appends one GPS ephemeris as the eight lines of a RINEX 2.11 navigation
// record (PRN / epoch / clock, broadcast orbits 1-7). The GPS week written
// is that of toe (continuous, not modulo 1024).
void append_ephemeris(std::string& out, const Ephemeris& eph);

// Appends broadcast orbits 1-7 of an ephemeris (the seven lines after the
// PRN / epoch / clock line), each indented by `indent` blanks (3 in RINEX 2,
// 4 in RINEX 3) followed by four D19.12 values.
void append_broadcast_orbits(std::string& out, const Ephemeris& eph, int indent);

}  // namespace kinepost::sim
