// A RINEX 2 GPS navigation text rewritten as RINEX 3.04 (or 4.00) with
// every number copied as the RINEX 2 reader takes it, for the tests that
// hold the two readers to the same GPS ephemerides and solutions.
#pragma once

#include <string>

namespace kinepost::testing {

// "ION ALPHA/BETA" become "GPSA/GPSB" (for RINEX 4 a "> ION G01 LNAV"
// record after the header), record first lines get a four-digit year and the
// PRN as "Gnn" (and for RINEX 4 an "> EPH Gnn LNAV" line before them), orbit
// lines move one column to the right. Lines end with line_end.
std::string rinex3_of_rinex2(const std::string& text, bool rinex4, const char* line_end = "\n");

}  // namespace kinepost::testing
