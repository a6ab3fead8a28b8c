// The priority tables of the RINEX 3 observation codes (see obs_codes.hpp).
#include "rinex/obs_codes.hpp"

#include <string_view>

namespace kinepost::rinex_detail {
namespace {

// One band a pair of slots may come from and its tracking modes in order.
struct BandChoice {
  char band;
  std::string_view modes;
};

// The alternatives of one pair of slots, in order: the first band the
// header declares any phase or code of is taken.
struct PairTable {
  std::array<BandChoice, 2> choices;
  int count;
};

struct SystemTable {
  PairTable first;
  PairTable second;
};

// BeiDou files before RINEX 3.03 wrote B1I as band 1.
constexpr double BEIDOU_BAND_CHANGE_VERSION = 3.025;

SystemTable table_for(GnssSystem system, double version) {
  switch (system) {
    case GnssSystem::Gps: return {{{{{'1', "CWP"}, {}}}, 1}, {{{{'2', "WPXLSD"}, {}}}, 1}};
    case GnssSystem::Qzss: return {{{{{'1', "C"}, {}}}, 1}, {{{{'2', "WPXLSD"}, {}}}, 1}};
    case GnssSystem::Glonass: return {{{{{'1', "CP"}, {}}}, 1}, {{{{'2', "PC"}, {}}}, 1}};
    case GnssSystem::Galileo:
      return {{{{{'1', "CXBAZ"}, {}}}, 1}, {{{{'5', "QXI"}, {'7', "QXI"}}}, 2}};
    case GnssSystem::BeiDou:
      return {{{{{'2', "IQX"}, {'1', "IQX"}}}, version < BEIDOU_BAND_CHANGE_VERSION ? 2 : 1},
              {{{{'6', "IQX"}, {'7', "IQX"}}}, 2}};
  }
  return {};
}

int find_code(const std::vector<ObsCode>& codes, char type, char band, char mode) {
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (codes[i][0] == type && codes[i][1] == band && codes[i][2] == mode) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// The first code of the band of type with one of the modes, in mode order.
int first_of(const std::vector<ObsCode>& codes, char type, const BandChoice& choice) {
  for (const char mode : choice.modes) {
    const int i = find_code(codes, type, choice.band, mode);
    if (i >= 0) return i;
  }
  return -1;
}

// Fills the phase and code columns of one pair of slots.
void select_pair(const std::vector<ObsCode>& codes, const PairTable& table, int phase_slot,
                 int code_slot, int pair, SlotColumns& out) {
  for (int c = 0; c < table.count; ++c) {
    const BandChoice& choice = table.choices[static_cast<std::size_t>(c)];
    // One tracking mode for both where the header has one.
    for (const char mode : choice.modes) {
      const int phase = find_code(codes, 'L', choice.band, mode);
      const int code = find_code(codes, 'C', choice.band, mode);
      if (phase >= 0 && code >= 0) {
        out.column[static_cast<std::size_t>(phase_slot)] = phase;
        out.column[static_cast<std::size_t>(code_slot)] = code;
        out.band[static_cast<std::size_t>(pair)] = choice.band;
        return;
      }
    }
    const int phase = first_of(codes, 'L', choice);
    const int code = first_of(codes, 'C', choice);
    if (phase >= 0 || code >= 0) {
      out.column[static_cast<std::size_t>(phase_slot)] = phase;
      out.column[static_cast<std::size_t>(code_slot)] = code;
      out.band[static_cast<std::size_t>(pair)] = choice.band;
      return;
    }
  }
}

}  // namespace

SlotColumns select_slot_columns(GnssSystem system, const std::vector<ObsCode>& codes,
                                double version) {
  const SystemTable table = table_for(system, version);
  SlotColumns out;
  select_pair(codes, table.first, 0, 2, 0, out);
  select_pair(codes, table.second, 1, 3, 1, out);
  return out;
}

}  // namespace kinepost::rinex_detail
