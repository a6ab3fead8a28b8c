// File names a run derives from the names it is given.
#pragma once

#include <string>

namespace kinepost {

// The navigation file that belongs to an observation file, as the command
// line and the desktop window take it when no navigation file is named.
//
// Long RINEX 3 names (..._MO.rnx, ..._MO.crx, each also with .gz) give the
// first existing of ..._MN.rnx, ..._MN.rnx.gz, ..._GN.rnx, ..._GN.rnx.gz
// (the same name with the observation type replaced), then the same four
// without the interval field (a station's navigation file named by the
// convention: NNNNMRCCC_R_YYYYDDDHHMM_01D_MN.rnx); when none exists, the
// first of them. Short RINEX 2 names with a compression suffix
// (site0790.07o.gz, .Z, .bz2, and the Compact RINEX site0790.07d) give the
// first existing of site0790.07n and site0790.07n with that suffix, else
// site0790.07n. Every other name has its last character replaced by 'n'
// (site0790.07o gives site0790.07n), whether that file exists or not. An
// empty name stays empty.
std::string derived_navigation_path(const std::string& observation_path);

}  // namespace kinepost
