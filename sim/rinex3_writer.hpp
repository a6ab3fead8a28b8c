// Writers of RINEX 3.04 GPS observation and navigation files in the
// fixed-column layouts of the RINEX 3.04 format description: header labels
// in columns 61-80, "SYS / # / OBS TYPES" with three-character codes, ">"
// epoch lines with four-digit years, one line per satellite ("Gnn" and F14.3
// observations with loss-of-lock and signal-strength digits) and GPS LNAV
// navigation records. The values are formatted exactly as the RINEX 2.11
// writers format them, so both versions of a simulation carry the same
// numbers.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "common/records.hpp"
#include "sim/rinex_writer.hpp"

namespace kinepost::sim {

// The RINEX 3 observation code of a RINEX 2 GPS code as the simulator
// writes it: C1 -> C1C (C/A code), P1 -> C1W, P2 -> C2W (semi-codeless
// tracking of P(Y)), L1 -> L1C, L2 -> L2W. Unknown codes come back as they
// are.
std::string rinex3_gps_code(const std::string& rinex2_code);

// The observation header. header.codes holds the three-character codes;
// marker_type is written as MARKER TYPE when not empty.
std::string rinex3_obs_header_text(const ObsHeader& header, const std::string& marker_type);

// The codes of one system for SYS / # / OBS TYPES.
struct SystemCodes {
  char system = 'G';
  std::vector<std::string> codes;
};

// The same for the systems given (header.codes unused), in their order,
// and with GLONASS the GLONASS SLOT / FRQ # lines of the slots and
// channels given ({slot, channel}) and GLONASS COD/PHS/BIS (no biases
// applied). The file's system is that of a single system, else "M: MIXED".
std::string rinex3_obs_header_text(const ObsHeader& header, const std::string& marker_type,
                                   const std::vector<SystemCodes>& systems,
                                   const std::vector<std::array<int, 2>>& glonass_slots);

// "G: GPS", "R: GLONASS", "E: GALILEO", "C: BEIDOU", "J: QZSS" of a single
// system letter, "M: MIXED" for several.
std::string rinex3_file_system(const std::vector<char>& letters);

// Appends an epoch (flag 0): "> yyyy mm dd hh mm ss.sssssss  0nnn", then one
// line per satellite: "Snn" (its system letter and number) and per code F14.3 with the two
// indicator digits (absent values as blanks, trailing blanks dropped). A value that F14.3 cannot
// hold is written as absent.
void append_rinex3_epoch(std::string& out, const std::array<double, 6>& epoch,
                         const std::vector<SatRecord>& sats);

// The navigation header of a GPS navigation file: version and type, program,
// comments, IONOSPHERIC CORR (GPSA, GPSB), LEAP SECONDS.
std::string rinex3_nav_header_text(const NavHeader& header);

// Appends one GPS LNAV ephemeris: "Gnn yyyy mm dd hh mm ss" with the clock
// bias, drift and drift rate, then broadcast orbits 1-7 indented by four.
void append_rinex3_ephemeris(std::string& out, const Ephemeris& eph);

// The long file name of RINEX 3: NNNNMRCCC_R_YYYYDDDHHMM_PPU_FFU_TT.rnx with
// the nine-character station/marker/receiver/country name, the start of the
// data (GPS calendar epoch, its day of year), the period covered (minutes,
// hours or days) and the observation interval (seconds, minutes, or "nnZ"
// for rates of n Hz below one second), and the content type ("MO" mixed
// observations, "MN" navigation).
std::string rinex3_long_name(const std::string& site, const std::array<double, 6>& start,
                             double period_s, double interval_s, const std::string& content);

}  // namespace kinepost::sim
