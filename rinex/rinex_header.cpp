// Header of a RINEX file (RINEX 2.11 tables A1, A3; RINEX 3.05 and 4.00
// tables A1, A2 for observation files).
#include "rinex/rinex_header.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "rinex/fixed_fields.hpp"

namespace kinepost::rinex_detail {
namespace {

// Layout of the RINEX 2 "# / TYPES OF OBSERV" header record: nine codes per
// line, in columns of 6 from column 10.
constexpr int CODES_PER_LINE = 9;
constexpr int FIRST_CODE_COLUMN = 10;
constexpr int CODE_SPACING = 6;

// Layout of the RINEX 3 "SYS / # / OBS TYPES" record: the system letter in
// column 0, the count in columns 3-5, thirteen codes per line in columns of
// 4 from column 7; continuation lines leave columns 0-5 blank.
constexpr int R3_CODES_PER_LINE = 13;
constexpr int R3_FIRST_CODE_COLUMN = 7;
constexpr int R3_CODE_SPACING = 4;
// At most 999 codes can be declared (I3).
constexpr int R3_MAX_CODES = 999;

// Reads the codes of a "# / TYPES OF OBSERV" record whose first line is
// line: the count in columns 0-5, nine codes per line, continuation lines
// in the same layout read from the input before codes 9, 18, ... (the codes
// stop at the end of the file). Codes are appended to the header's list.
void read_obs_codes(LineReader& in, LineText line, FileHeader& header) {
  const int declared = field_int(line, 0, 6);
  for (int i = 0; i < declared; ++i) {
    if (i > 0 && i % CODES_PER_LINE == 0 && !in.next(line)) return;
    const int col = FIRST_CODE_COLUMN + CODE_SPACING * (i % CODES_PER_LINE);
    if (header.code_count < MAX_OBS_TYPES) {
      // Copied as a C string copy would: characters past the line end are NUL.
      auto& code = header.codes[static_cast<std::size_t>(header.code_count)];
      code[0] = char_at(line, col);
      code[1] = code[0] != '\0' ? char_at(line, col + 1) : '\0';
    }
    if (header.code_count < std::numeric_limits<int>::max()) ++header.code_count;
  }
}

// The system index of a RINEX 3 system letter, -1 for S, I and anything
// else. A "Q" stands for QZSS in the files of one simulator brand.
int system_slot(char letter) {
  if (letter == 'Q') return static_cast<int>(GnssSystem::Qzss);
  if (letter == ' ') return -1;
  const auto system = system_from_letter(letter);
  return system ? static_cast<int>(*system) : -1;
}

ObsCode code_at(LineText line, int col) {
  return ObsCode{char_at(line, col), char_at(line, col + 1), char_at(line, col + 2)};
}

// Reads the codes of a "SYS / # / OBS TYPES" record whose first line is
// line; continuation lines are read before codes 13, 26, ... (the codes stop
// at the end of the file). Codes of S, I and unknown systems are read past.
void read_rinex3_codes(LineReader& in, LineText line, Rinex3ObsHeader& header) {
  const int s = system_slot(char_at(line, 0));
  const int declared = std::min(field_int(line, 3, 3), R3_MAX_CODES);
  std::vector<ObsCode>* codes = s >= 0 ? &header.codes[static_cast<std::size_t>(s)] : nullptr;
  if (codes) {
    codes->clear();
    header.declared[static_cast<std::size_t>(s)] = true;
  }
  for (int i = 0; i < declared; ++i) {
    if (i > 0 && i % R3_CODES_PER_LINE == 0 && !in.next(line)) break;
    if (codes) {
      codes->push_back(
          code_at(line, R3_FIRST_CODE_COLUMN + R3_CODE_SPACING * (i % R3_CODES_PER_LINE)));
    }
  }
  if (codes) header.scale[static_cast<std::size_t>(s)].assign(codes->size(), 1.0);
}

// "SYS / SCALE FACTOR": the system in column 0, the factor (1, 10, 100,
// 1000) in columns 2-5, the number of codes in columns 8-9 (blank or 0: all
// codes of the system), twelve codes per line in columns of 4 from column
// 11, continuation lines read before codes 12, 24, ... The system's codes
// must be declared before.
void read_scale_factor(LineReader& in, LineText line, Rinex3ObsHeader& header) {
  const int s = system_slot(char_at(line, 0));
  const int factor = field_int(line, 2, 4);
  const int count = field_int(line, 8, 2);
  const bool valid = factor == 1 || factor == 10 || factor == 100 || factor == 1000;
  std::vector<double>* scale = s >= 0 ? &header.scale[static_cast<std::size_t>(s)] : nullptr;
  const std::vector<ObsCode>* codes = s >= 0 ? &header.codes[static_cast<std::size_t>(s)] : nullptr;
  if (count <= 0) {
    if (scale && valid) scale->assign(scale->size(), static_cast<double>(factor));
    return;
  }
  for (int i = 0; i < count; ++i) {
    if (i > 0 && i % 12 == 0 && !in.next(line)) return;
    if (!scale || !valid) continue;
    const ObsCode code = code_at(line, 11 + 4 * (i % 12));
    for (std::size_t j = 0; j < codes->size(); ++j) {
      if ((*codes)[j] == code) (*scale)[j] = static_cast<double>(factor);
    }
  }
}

// "SYS / PHASE SHIFT": system, code in columns 2-4, the correction in
// cycles in columns 6-13; the satellite list that may follow (and its
// continuation lines, which carry the label too) is not needed. An empty
// record (no code) means none.
void read_phase_shift(LineText line, Rinex3ObsHeader& header) {
  const char system = char_at(line, 0);
  if (system == ' ' || system == '\0' || char_at(line, 2) == ' ') return;
  const double cycles = field_number(line, 6, 8);
  if (!std::isfinite(cycles)) return;
  header.phase_shifts.push_back({system, code_at(line, 2), cycles});
}

// "GLONASS SLOT / FRQ #": up to eight entries per line from column 4, each
// "Rnn kk " in 7 columns (slot nn, channel kk). Continuation lines carry the
// label and entries of their own. Slots outside 1-27 and channels outside
// -7..+6 are passed over and noted for the reader's message.
void read_glonass_slots(LineText line, Rinex3ObsHeader& header) {
  for (int i = 0; i < 8; ++i) {
    const int col = 4 + 7 * i;
    if (char_at(line, col) != 'R') continue;
    const int slot = field_int(line, col + 1, 2);
    const int channel = field_int(line, col + 4, 2);
    if (slot < 1 || slot > SYSTEM_SLOTS[1] || !valid_glonass_channel(channel)) {
      if (header.glonass_entries_passed_over_count++ < Rinex3ObsHeader::MAX_NAMED_ENTRIES) {
        const int width = std::clamp(line.size - col, 0, 6);
        std::string entry(line.data + col, static_cast<std::size_t>(width));
        for (char& c : entry) c = (c >= ' ' && c <= '~') ? c : '?';
        header.glonass_entries_passed_over.push_back(std::move(entry));
      }
      continue;
    }
    header.glonass_channels[static_cast<std::size_t>(slot - 1)] = channel;
  }
}

// The time system of "TIME OF FIRST OBS" (columns 48-50).
void read_time_scale(LineText line, Rinex3ObsHeader& header) {
  const std::string_view name(line.data + std::min(48, line.size),
                              static_cast<std::size_t>(std::clamp(line.size - 48, 0, 3)));
  struct Name {
    std::string_view text;
    TimeScale scale;
  };
  constexpr Name NAMES[] = {{"GPS", TimeScale::Gps},    {"GAL", TimeScale::Galileo},
                            {"QZS", TimeScale::Qzss},   {"IRN", TimeScale::Irnss},
                            {"BDT", TimeScale::BeiDou}, {"GLO", TimeScale::GlonassUtc}};
  for (const Name& n : NAMES) {
    if (name == n.text) {
      header.time_scale = n.scale;
      header.time_scale_written = true;
    }
  }
}

// The scale of a single-system file without a written time system.
TimeScale default_time_scale(char system) {
  switch (system) {
    case 'R': return TimeScale::GlonassUtc;
    case 'E': return TimeScale::Galileo;
    case 'C': return TimeScale::BeiDou;
    case 'J': return TimeScale::Qzss;
    case 'I': return TimeScale::Irnss;
    default: return TimeScale::Gps;
  }
}

// One labelled line of a RINEX 3/4 observation header. Returns false at
// "END OF HEADER".
bool rinex3_obs_line(LineReader& in, LineText line, FileHeader& header) {
  Rinex3ObsHeader& r3 = header.rinex3;
  if (has_label(line, "SYS / # / OBS TYPES")) {
    read_rinex3_codes(in, line, r3);
  } else if (has_label(line, "SYS / SCALE FACTOR")) {
    read_scale_factor(in, line, r3);
  } else if (has_label(line, "SYS / PHASE SHIFT")) {
    read_phase_shift(line, r3);
  } else if (has_label(line, "GLONASS SLOT / FRQ #")) {
    read_glonass_slots(line, r3);
  } else if (has_label(line, "TIME OF FIRST OBS")) {
    read_time_scale(line, r3);
  } else if (has_label(line, "END OF HEADER")) {
    return false;
  }
  return true;
}

// One labelled line of a file of the RINEX 2 layout (or of a RINEX 3/4 file
// other than observations, whose own labels other readers take). Returns
// false at "END OF HEADER".
bool rinex2_line(LineReader& in, LineText line, FileHeader& header) {
  if (has_label(line, "# / TYPES OF OBSERV")) {
    read_obs_codes(in, line, header);
  } else if (has_label(line, "ION ALPHA")) {
    for (int i = 0; i < 4; ++i)
      header.iono[static_cast<std::size_t>(i)] = field_number(line, 3 + 12 * i, 11);
  } else if (has_label(line, "ION BETA")) {
    for (int i = 0; i < 4; ++i)
      header.iono[static_cast<std::size_t>(4 + i)] = field_number(line, 3 + 12 * i, 11);
  } else if (has_label(line, "END OF HEADER")) {
    return false;
  }
  return true;
}

}  // namespace

Layout layout_of(double version) {
  if (!(version >= 3.0)) return Layout::Rinex2;  // also NaN: never looked at before
  // Versions are written with two decimals (F9.2).
  if (version < 3.055 || (version >= 4.0 && version < 4.025)) return Layout::Rinex3;
  return Layout::Unsupported;
}

char read_rinex_header(LineReader& in, FileHeader& header) {
  LineText line;
  bool first = true;
  while (in.next(line)) {
    const bool first_line = std::exchange(first, false);
    if (line.size <= LABEL_COLUMN) continue;
    if (has_label(line, "RINEX VERSION / TYPE")) {
      header.type = line.data[20];
      header.system = char_at(line, 40);
      header.version = field_number(line, 0, 20);
      header.version_line = {version_of_line(line), header.type, first_line};
      if (reads_navigation(header.version_line)) break;
      continue;
    }
    const bool rinex3_obs = header.type == 'O' && layout_of(header.version) == Layout::Rinex3;
    if (!(rinex3_obs ? rinex3_obs_line(in, line, header) : rinex2_line(in, line, header))) break;
  }
  Rinex3ObsHeader& r3 = header.rinex3;
  if (!r3.time_scale_written) r3.time_scale = default_time_scale(header.system);
  return header.type;
}

}  // namespace kinepost::rinex_detail
