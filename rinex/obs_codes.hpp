// Which RINEX 3 observation codes fill the four slots of an ObsRecord, per
// system and band; private to the reader.
//
// A RINEX 3 code is three characters: the type (C code, L phase, D Doppler,
// S signal strength), the band digit and the tracking mode (attribute), e.g.
// "C1C" = L1 C/A code. An ObsRecord keeps four values with their meaning for
// GPS: the phase on the first and on the second frequency (slots L1, L2),
// the code on the first (C1, or P1 where there is no C1) and on the second
// (P2). For each system the file's codes are matched, once per file, against
// the priority tables below; the first code of a list that the header
// declares for that system feeds the slot, so that every satellite of a
// system takes the same signal.
//
// First frequency, phase and code (band digit, tracking modes in order):
//   GPS  G  band 1: phase L1C, then L1W, L1P; code C1C, then C1W, C1P (P1)
//   QZSS J  band 1: phase L1C; code C1C
//   GLO  R  band 1 (G1): phase L1C, then L1P; code C1C, then C1P (P1)
//   GAL  E  band 1 (E1): phase and code C, X, B, A, Z (one mode for both)
//   BDS  C  B1I: band 2 (RINEX 3.03 and later write B1I as band 2), modes
//           I, Q, X; in files before 3.03, which wrote B1I as band 1, band 1
//           with I, Q, X when band 2 is absent
// Second frequency, phase and code from one tracking mode: the first mode
// of the list for which the header declares both the phase and the code of
// the band (else, independently, the first with a phase and the first with
// a code):
//   GPS  G  band 2: W, P, X, L, S, D
//   QZSS J  band 2: as GPS (QZSS has X, L, S)
//   GLO  R  band 2 (G2): P, C
//   GAL  E  band 5 (E5a): Q, X, I; without any E5a code, band 7 (E5b): Q, X, I
//   BDS  C  band 6 (B3I): I, Q, X; without any B3I code, band 7 (B2I): I, Q, X
// The record's band digits tell which band fed each pair of slots, so that
// the wavelength of a phase follows (carrier_frequency in
// common/constants.hpp).
#pragma once

#include <array>
#include <vector>

#include "common/satellite.hpp"

namespace kinepost::rinex_detail {

// One observation code, e.g. {'C', '1', 'C'}.
using ObsCode = std::array<char, 3>;

// The column (index into the system's code list) that feeds each slot, -1
// for none: [0] L1 phase, [1] L2 phase, [2] C1 code, [3] P2 code; and the
// band digits of the first ([0]) and second ([1]) pair of slots ('\0' none).
struct SlotColumns {
  std::array<int, 4> column{-1, -1, -1, -1};
  std::array<char, 2> band{};
};

// The columns of the slots for a system whose header lists codes, in a
// file of the given RINEX version (BeiDou band numbering changed in 3.03).
SlotColumns select_slot_columns(GnssSystem system, const std::vector<ObsCode>& codes,
                                double version);

}  // namespace kinepost::rinex_detail
