// Reader of RINEX 2 and RINEX 3.00-3.05/4.00 observation ("O") files and of
// RINEX 2 GPS navigation ("N") files into one ObsList sorted into epochs and
// one NavData per run.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/records.hpp"
#include "common/satellite.hpp"

namespace kinepost {

inline constexpr int MAX_OBS_TYPES = 32;  // RINEX 2 observation codes kept per header
// Satellite entries kept per RINEX 2 epoch line: room for the 50-70
// satellites of five systems. (A RINEX 3 epoch has no such table: each
// satellite's line names it.)
inline constexpr int MAX_EPOCH_SATS = 128;

// What one input file turned out to be, for the messages of the caller.
struct InputReport {
  bool opened = false;       // the file could be opened (or was a text)
  char type = ' ';           // RINEX file type ('O', 'N', ...; blank: no type line)
  double version = 0.0;      // RINEX version of the header (0: blank or none)
  bool unsupported = false;  // a version the reader has no layout for: nothing read
  int receiver = 0;          // receiver number the file took (0: none)
  std::array<int, GNSS_SYSTEM_COUNT> records{};  // records stored, per system
  int record_count() const {
    int n = 0;
    for (const int r : records) n += r;
    return n;
  }
};

// Klobuchar coefficients that stand in when a navigation header has none.
inline constexpr std::array<double, 8> DEFAULT_IONO_PARAMS = {1.676e-08, -7.451e-09, -5.96e-08,
                                                              1.192e-07, 135200.0,   -180200.0,
                                                              65540.0,   0.0};

// Reads the files in order (rover obs, nav, reference obs as the driver gives
// them) into obs and nav, replacing what they held; obs files are numbered
// 1, 2, ... as receivers. With no paths, reads one file from standard input.
// A file that cannot be opened gives "file open error : <path>" on stderr and
// is skipped. Returns the number of epochs in obs (0 when empty).
//
// Each file is recognised by its header ("RINEX VERSION / TYPE": the type in
// column 20, 'O' observation, 'N' GPS navigation, any other type contributes
// nothing; the version in columns 0-19 selects the layout: below 3 (or
// blank) RINEX 2, 3.00-3.05 and 4.00-4.02 RINEX 3/4; a file of any other
// version contributes nothing and is reported as unsupported). Version 3
// and 4 'N' files and version 2 'G' (GLONASS) files go to the multi-system
// navigation reader (rinex/navigation3.hpp), which adds their GPS records to
// nav.ephemerides exactly as a RINEX 2 file of the same data would and the
// other systems to nav.broadcast.
// Taken from observation files: for satellites of GPS, GLONASS, Galileo,
// BeiDou and QZSS (records of SBAS, NavIC and unknown systems are read past)
// the L1/L2 phase (cycles) with bit 0 of their loss-of-lock digits, the C1
// pseudorange (P1 where the file has no C1 column) and P2 (metres) of RINEX 2
// files, and in RINEX 3/4 files the codes that the priority tables of
// rinex/obs_codes.hpp choose for each system. Epoch flags 2-5 (events) are
// followed by the number of header or comment lines given in the satellite
// count field; those lines are passed over. Flag 6 (cycle slips) repeats data
// and is read past. RINEX 2 header codes beyond MAX_OBS_TYPES and epoch
// entries beyond MAX_EPOCH_SATS are read past without being stored.
// Satellite numbers are stored as written (see ObsRecord::prn and
// Ephemeris::prn): they are NOT limited to the system's slots, so a consumer
// that indexes per-satellite tables must check the range. RINEX 3/4 epochs
// are converted to GPS time from the time system of "TIME OF FIRST OBS";
// "SYS / SCALE FACTOR" divides the values it names; "GLONASS SLOT / FRQ #"
// gives obs.glonass_channels.
// Navigation files give every complete ephemeris and the header's ION ALPHA /
// ION BETA (DEFAULT_IONO_PARAMS where missing); the last navigation file read
// to its end sets nav.iono_params. When a record array cannot grow,
// "rinex.cpp : memory allocation error" goes to stderr, that list is emptied
// and the rest of that file is skipped; when the final observation list
// cannot be allocated, the same message is given and obs stays empty. Damaged input never fails the
// call: unreadable lines are passed over and unreadable fields are absent. With reports given, it
// receives for each path what the file turned out to be: the receiver number its file took (0 for a
// file that could not be opened or is no observation file), so that a caller can tell whose records
// carry number 1, its version and the records it gave per system.
int read_rinex_files(const std::vector<std::string>& paths, ObsList& obs, NavData& nav,
                     std::vector<InputReport>* reports = nullptr);

// The same over texts already in memory (fuzzing, tests), through the same
// reading code; each text is one file. No texts: empty lists, 0.
int read_rinex_texts(const std::vector<std::string_view>& texts, ObsList& obs, NavData& nav);

// Sorts obs by time (within EPOCH_TOLERANCE), receiver, system, satellite
// number and returns the
// number of epochs: maximal runs of records within EPOCH_TOLERANCE of the
// time of the run's first record. Well defined for any input, also when
// record times chain closer than the tolerance.
int sort_observations(ObsList& obs);
// Sorts ephemerides by orbit_ref_time then PRN and drops duplicates (same
// PRN, reference times within 1 ms).
void sort_unique_ephemerides(NavData& nav);

}  // namespace kinepost
