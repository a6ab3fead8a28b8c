// Reader of RINEX 2 observation ("O") and GPS navigation ("N") files into one
// ObsList sorted into epochs and one NavData per run.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/records.hpp"

namespace kinepost {

inline constexpr int MAX_OBS_TYPES = 32;   // observation codes kept per header
inline constexpr int MAX_EPOCH_SATS = 128; // satellite entries kept per epoch

// Klobuchar coefficients that stand in when a navigation header has none.
inline constexpr std::array<double, 8> DEFAULT_IONO_PARAMS = {
    1.676e-08, -7.451e-09, -5.96e-08, 1.192e-07,
    135200.0,  -180200.0,  65540.0,   0.0};

// Reads the files in order (rover obs, nav, reference obs as the driver gives
// them) into obs and nav, replacing what they held; obs files are numbered
// 1, 2, ... as receivers. With no paths, reads one file from standard input.
// A file that cannot be opened gives "file open error : <path>" on stderr and
// is skipped. Returns the number of epochs in obs (0 when empty).
int read_rinex_files(const std::vector<std::string>& paths, ObsList& obs, NavData& nav);

// The same over texts already in memory (fuzzing, tests); each text is one
// file.
int read_rinex_texts(const std::vector<std::string_view>& texts, ObsList& obs, NavData& nav);

// Sorts obs by time (within EPOCH_TOLERANCE), receiver, PRN and returns the
// number of epochs.
int sort_observations(ObsList& obs);
// Sorts ephemerides by orbit_ref_time then PRN and drops duplicates (same
// PRN, reference times within 1 ms).
void sort_unique_ephemerides(NavData& nav);

}  // namespace kinepost
