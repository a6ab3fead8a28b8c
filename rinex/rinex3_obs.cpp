// The body of RINEX 3.00-3.05 and 4.00 observation files (RINEX 3.05 and
// 4.00, table A3).
//
// Each epoch is an epoch line
//   "> yyyy mm dd hh mi ss.sssssss  f nnn      receiver clock offset"
// (columns 2-28 the epoch, 31 the flag, 32-34 the number of satellites or
// special records, 41-55 the receiver clock offset in seconds) followed by
// one line per satellite: the system letter and number in columns 0-2, then
// for each code the header declares for that system a value F14.3, a
// loss-of-lock digit and a signal-strength digit in 16 columns. Writers cut
// the blanks at the end of a line, so fields beyond a line's end are absent.
// Flags 2-5 are followed by that many header or comment lines, flag 6 by
// satellite lines of cycle slips that repeat data already given; both are
// read past as in RINEX 2. An epoch line met where a satellite line is due
// (a short epoch) starts a new epoch, so a damaged count cannot swallow the
// epochs after it.
//
// The receiver clock offset is read past: as in RINEX 2 files the epochs
// stay the receiver's time tags, and positioning estimates the clock.
// Epochs are converted to GPS time from the time system of "TIME OF FIRST
// OBS": Galileo, QZSS and NavIC system time run with GPS time (their whole
// seconds agree); BeiDou time is GPS time - 14 s; GLONASS epochs are UTC
// (RINEX writes GLONASS time as UTC(SU)) and take the GPS - UTC leap
// seconds of their date.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "common/gtime.hpp"
#include "rinex/bodies.hpp"
#include "rinex/fixed_fields.hpp"

namespace kinepost::rinex_detail {
namespace {

constexpr int EPOCH_FLAG_COLUMN = 31;
constexpr int EPOCH_COUNT_COLUMN = 32;
constexpr int EPOCH_COUNT_WIDTH = 3;
constexpr int FIRST_VALUE_COLUMN = 3;
constexpr int VALUE_WIDTH = 14;
constexpr int VALUE_SPACING = 16;

// BeiDou time is behind GPS time by the 14 leap seconds of 1980-2006.
constexpr double BDT_TO_GPST = 14.0;

// Where the taken values of one system's satellite lines stand: column,
// slot (0 L1, 1 L2, 2 C1, 3 P2) and the divisor of its scale factor, in
// column order.
struct SystemLayout {
  struct Taken {
    int col;
    int slot;
    double divisor;
  };
  int taken_count = 0;
  std::array<Taken, 4> taken{};
  std::array<char, 2> band{};
  bool unscaled = true;  // no taken value has a scale factor
};

std::array<SystemLayout, GNSS_SYSTEM_COUNT> system_layouts(const FileHeader& header) {
  std::array<SystemLayout, GNSS_SYSTEM_COUNT> layouts{};
  for (int s = 0; s < GNSS_SYSTEM_COUNT; ++s) {
    const auto system = static_cast<GnssSystem>(s);
    const auto& codes = header.rinex3.codes[static_cast<std::size_t>(s)];
    const auto& scale = header.rinex3.scale[static_cast<std::size_t>(s)];
    const SlotColumns slots = select_slot_columns(system, codes, header.version);
    SystemLayout& layout = layouts[static_cast<std::size_t>(s)];
    layout.band = slots.band;
    // BeiDou's B1I was band 1 before RINEX 3.03; records name it band 2,
    // as the later versions do, so that its carrier is not taken for B1C.
    if (system == GnssSystem::BeiDou && slots.band[0] == '1') layout.band[0] = '2';
    std::array<int, 4> order{0, 1, 2, 3};
    std::sort(order.begin(), order.end(), [&](int a, int b) {
      return slots.column[static_cast<std::size_t>(a)] < slots.column[static_cast<std::size_t>(b)];
    });
    for (const int slot : order) {
      const int column = slots.column[static_cast<std::size_t>(slot)];
      if (column < 0) continue;
      const double divisor = scale[static_cast<std::size_t>(column)];
      layout.taken[static_cast<std::size_t>(layout.taken_count++)] =
          SystemLayout::Taken{FIRST_VALUE_COLUMN + VALUE_SPACING * column, slot, divisor};
      if (divisor != 1.0) layout.unscaled = false;
    }
  }
  return layouts;
}

// The system index of the letter of a satellite line: G R E C J (and Q,
// which one simulator brand writes for QZSS); -1 for S, I and anything else.
constexpr std::array<std::int8_t, 256> satellite_letters() {
  std::array<std::int8_t, 256> table{};
  for (auto& t : table) t = -1;
  table['G'] = static_cast<std::int8_t>(GnssSystem::Gps);
  table['R'] = static_cast<std::int8_t>(GnssSystem::Glonass);
  table['E'] = static_cast<std::int8_t>(GnssSystem::Galileo);
  table['C'] = static_cast<std::int8_t>(GnssSystem::BeiDou);
  table['J'] = static_cast<std::int8_t>(GnssSystem::Qzss);
  table['Q'] = static_cast<std::int8_t>(GnssSystem::Qzss);
  return table;
}
constexpr std::array<std::int8_t, 256> SATELLITE_LETTERS = satellite_letters();

// SATELLITE_LETTERS with -1 for the systems for which the file declares no
// codes.
std::array<std::int8_t, 256> declared_letters(const FileHeader& header) {
  std::array<std::int8_t, 256> table = SATELLITE_LETTERS;
  for (auto& t : table) {
    if (t >= 0 && !header.rinex3.declared[static_cast<std::size_t>(t)]) t = -1;
  }
  return table;
}

// The epoch at columns 2-28 in the shape writers use,
// "yyyy mm dd hh mi ss.sssssss" (two-digit fields may lead with a blank);
// false for any other shape.
bool plain_rinex3_epoch(LineText line, CalendarEpoch& epoch) {
  if (line.size < 29) return false;
  const char* f = line.data + 2;
  if (!is_digit(f[0]) || !is_digit(f[1]) || !is_digit(f[2]) || !is_digit(f[3])) return false;
  epoch[0] = (f[0] - '0') * 1000 + (f[1] - '0') * 100 + (f[2] - '0') * 10 + (f[3] - '0');
  for (int i = 0; i < 4; ++i) {
    const char* n = f + 4 + 3 * i;  // " mm"
    if (n[0] != ' ' || !is_digit(n[2])) return false;
    int value = n[2] - '0';
    if (is_digit(n[1])) {
      value += 10 * (n[1] - '0');
    } else if (n[1] != ' ') {
      return false;
    }
    epoch[static_cast<std::size_t>(1 + i)] = value;
  }
  const char* s = f + 16;  // "ss.sssssss" in columns 18-28
  if (s[0] != ' ' || !is_digit(s[2]) || s[3] != '.') return false;
  std::uint64_t mantissa = static_cast<std::uint64_t>(s[2] - '0');
  if (is_digit(s[1])) {
    mantissa += 10 * static_cast<std::uint64_t>(s[1] - '0');
  } else if (s[1] != ' ') {
    return false;
  }
  for (int k = 4; k < 11; ++k) {
    if (!is_digit(s[k])) return false;
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(s[k] - '0');
  }
  epoch[5] = mantissa != 0 ? static_cast<double>(mantissa) / EXACT_POWERS_OF_TEN[7] : 0.0;
  return true;
}

// The epoch of an epoch line in the file's time scale; false when it cannot
// be read.
bool epoch_time(LineText line, GnssTime& time) {
  CalendarEpoch epoch{};
  if (plain_rinex3_epoch(line, epoch)) {
    time = time_from_calendar(epoch);
    return true;
  }
  return field_time(line, 1, 28, time);
}

// GPS time of a UTC instant: UTC plus the leap seconds in force.
GnssTime utc_to_gps(const GnssTime& utc) {
  for (const auto& row : leap_second_table) {
    const CalendarEpoch start{row[0], row[1], row[2], row[3], row[4], row[5]};
    if (time_diff_seconds(utc, time_from_calendar(start)) >= 0.0) {
      return time_add_seconds(utc, -row[6]);
    }
  }
  return utc;
}

GnssTime to_gps_time(const GnssTime& t, TimeScale scale) {
  switch (scale) {
    case TimeScale::BeiDou: return time_add_seconds(t, BDT_TO_GPST);
    case TimeScale::GlonassUtc: return utc_to_gps(t);
    default: return t;
  }
}

// Stores one taken value that is present into record, with the
// loss-of-lock bit of a phase.
void store_value(LineText line, const SystemLayout::Taken& code, double value, ObsRecord& record) {
  const auto s = static_cast<std::size_t>(code.slot);
  if (code.slot <= 1) {
    const int lli = field_digit(line, code.col + VALUE_WIDTH);
    record.phase[s] = value;
    record.lock_lost[s] = static_cast<std::uint16_t>(lli & 1);
  } else {
    record.pseudorange[s - 2] = value;
  }
}

// Stores the taken values of one satellite line into record.
void store_values(LineText line, const SystemLayout& layout, ObsRecord& record) {
  int t = 0;
  if (layout.unscaled) {
    // The usual line: each field with its two flag columns within the line
    // and in the vector reader's shapes. Such a value is finite and either
    // 0 (absent) or at least 0.001 in magnitude. The first field that is
    // not, and all after it, take the general way below.
    for (; t < layout.taken_count; ++t) {
      const SystemLayout::Taken& code = layout.taken[static_cast<std::size_t>(t)];
      double value = 0.0;
      if (code.col > line.size - (VALUE_WIDTH + 2) || !vector_f14_3(line.data + code.col, value)) {
        break;
      }
      if (value != 0.0) store_value(line, code, value, record);
    }
  }
  for (; t < layout.taken_count; ++t) {
    const SystemLayout::Taken& code = layout.taken[static_cast<std::size_t>(t)];
    if (code.col >= line.size) break;  // the line ends before: the rest is absent
    double value = field_observation(line, code.col);
    if (code.divisor != 1.0) value /= code.divisor;
    // Absent: blank, 0.000, unreadable, not finite.
    if (!(std::fabs(value) >= MIN_OBSERVED_MAGNITUDE) || !std::isfinite(value)) continue;
    store_value(line, code, value, record);
  }
}

bool is_epoch_line(LineText line) { return line.size > 0 && line.data[0] == '>'; }

}  // namespace

void read_rinex3_obs_body(LineReader& in, const FileHeader& header, int receiver, ReadRun& run) {
  const auto layouts = system_layouts(header);
  const auto letters = declared_letters(header);
  const TimeScale scale = header.rinex3.time_scale;
  run.obs_parts.emplace_back();
  FileRecords& part = run.obs_parts.back();
  LineText line;
  bool pending = false;  // line holds an epoch line met among satellite lines
  while (pending || in.next_long(line)) {
    pending = false;
    if (!is_epoch_line(line)) continue;  // anything between epochs
    const char flag = char_at(line, EPOCH_FLAG_COLUMN);
    const int count = field_int(line, EPOCH_COUNT_COLUMN, EPOCH_COUNT_WIDTH);
    if (flag >= '2' && flag <= '5') {
      if (!skip_lines(in, count)) return;
      continue;
    }
    GnssTime time;
    if (!epoch_time(line, time)) continue;
    time = to_gps_time(time, scale);
    const bool keep = flag != '6';
    bool epoch_noted = false;
    for (int k = 0; k < count; ++k) {
      if (!in.next_long(line)) return;
      if (is_epoch_line(line)) {
        pending = true;
        break;
      }
      if (!keep) continue;
      // SBAS, NavIC, unknown systems and systems without declared codes:
      // read past.
      const int s = letters[static_cast<unsigned char>(line.data[0])];
      if (s < 0) continue;
      const int prn = field_two_digits(line, 1);
      if (prn == 0) continue;
      const auto system = static_cast<GnssSystem>(s);
      ObsRecord& record = new_record(run, part);
      if (!epoch_noted) {
        note_epoch(part, time);
        epoch_noted = true;
      }
      note_prn(part, system, prn);
      record.time = time;
      record.prn = prn;  // not range-checked: see ObsRecord::prn
      record.receiver = receiver;
      record.system = system;
      const SystemLayout& layout = layouts[static_cast<std::size_t>(s)];
      record.band = layout.band;
      run.count_record(system);
      store_values(line, layout, record);
    }
  }
}

}  // namespace kinepost::rinex_detail
