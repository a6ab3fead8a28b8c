// Writer of the RINEX 3.04 mixed navigation file of a multi-system
// simulation: GPS and QZSS LNAV, Galileo I/NAV, BeiDou D1 and GLONASS
// records in the layouts of the RINEX 3.04 format description.
#pragma once

#include <string>
#include <vector>

#include "sim/generator.hpp"
#include "sim/rinex_writer.hpp"

namespace kinepost::sim {

// The header: version and type with the file's system ("M: MIXED" for
// several), program, comments, IONOSPHERIC CORR (GPSA, GPSB), LEAP SECONDS.
std::string rinex3_mixed_nav_header_text(const NavHeader& header, const std::vector<char>& letters);

// Appends one record:
// - G, J: "Snn" and toc (GPS time) with af0-af2, broadcast orbits 1-7;
// - E: toc (Galileo time = GPS time) with af0-af2, IODnav, ..., data
//   sources 517 (I/NAV E1-B and E5b-I, clock for E5b/E1), the Galileo week
//   (continuous, as the GPS week), SISA, health, BGD E5a/E1 and E5b/E1
//   (one value: the simulated E1 and E5a delays make both clocks the same),
//   transmission time;
// - C: toc in BDT, AODE, ..., BDT week, accuracy, SatH1, TGD1, TGD2,
//   (the geostationary satellites' D2 records in the same layout)
//   transmission time (seconds of the BDT week), AODC;
// - R: tb in UTC with -tau_n, +gamma_n and the message frame time (seconds
//   of the UTC week), then position (km), velocity (km/s) and luni-solar
//   acceleration (km/s^2, zero) per axis with health, frequency number and
//   age of the operational information (days).
// utc_minus_gps converts GPS to UTC time (-18 s since 2017).
void append_rinex3_mixed_record(std::string& out, const MixedRecord& record, int week0,
                                int utc_minus_gps);

}  // namespace kinepost::sim
