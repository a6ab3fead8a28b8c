// The body of RINEX 2 observation files (RINEX 2.11 section 5, table A2).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "rinex/bodies.hpp"
#include "rinex/fixed_fields.hpp"

namespace kinepost::rinex_detail {
namespace {

// Layout of an observation record (RINEX 2.11 table A2): entries of the
// epoch line in I2-with-system-letter columns of 3 from column 32, twelve per
// line; observation values F14.3 plus loss-of-lock and signal-strength
// digits in columns of 16, five per line.
constexpr int EPOCH_TIME_WIDTH = 26;
constexpr int EPOCH_FLAG_COLUMN = 28;
constexpr int EPOCH_COUNT_COLUMN = 29;
constexpr int EPOCH_COUNT_WIDTH = 3;
constexpr int FIRST_ENTRY_COLUMN = 32;
constexpr int ENTRIES_PER_LINE = 12;
constexpr int VALUE_WIDTH = 14;
constexpr int VALUE_SPACING = 16;
constexpr int VALUES_PER_LINE = 5;

// The observation codes taken, in slot order 1 to 4: "L1" and "L2" phases,
// "C1" (else "P1") and "P2" pseudoranges.
constexpr char SLOT_CODES[4][3] = {"L1", "L2", "C1", "P2"};

// The column table of an observation file: for each of the first
// MAX_OBS_TYPES columns its slot, 1 "L1", 2 "L2", 3 "C1" (or "P1"), 4 "P2",
// 0 not taken. Each slot goes to the first column with its code; without
// any "C1" column every "P1" column feeds slot 3.
std::array<int, MAX_OBS_TYPES> column_slots(const FileHeader& header) {
  std::array<int, MAX_OBS_TYPES> slots{};
  const int kept = std::min(header.code_count, MAX_OBS_TYPES);
  auto is_code = [&](int j, const char* code) {
    const auto& c = header.codes[static_cast<std::size_t>(j)];
    return c[0] == code[0] && c[1] == code[1];
  };
  bool have_c1 = false;
  for (int slot = 1; slot <= 4; ++slot) {
    for (int j = 0; j < kept; ++j) {
      if (is_code(j, SLOT_CODES[slot - 1])) {
        slots[static_cast<std::size_t>(j)] = slot;
        if (slot == 3) have_c1 = true;
        break;
      }
    }
  }
  if (!have_c1) {
    for (int j = 0; j < kept; ++j) {
      if (is_code(j, "P1")) slots[static_cast<std::size_t>(j)] = 3;
    }
  }
  return slots;
}

// An event record whose epoch fields are left blank, as RINEX 2.11 allows
// for flags 2 to 5: columns 0-27 blank and the flag digit in column 28.
int blank_epoch_event_flag(LineText line) {
  if (line.size <= EPOCH_FLAG_COLUMN) return -1;
  for (int c = 0; c < EPOCH_FLAG_COLUMN; ++c) {
    if (line.data[c] != ' ') return -1;
  }
  const char flag = line.data[EPOCH_FLAG_COLUMN];
  return flag >= '2' && flag <= '5' ? flag - '0' : -1;
}

// Where the taken values of one satellite entry stand: the entry's number
// of data lines (five codes to a line) and, in column order, the line,
// column and slot of every taken code among the first MAX_OBS_TYPES.
struct EntryLayout {
  struct Taken {
    int line;
    int col;
    int slot;
  };
  int lines = 1;
  int taken_count = 0;
  std::array<char, 2> band{};  // '1' when a slot of L1 is taken, '2' for L2
  std::array<Taken, MAX_OBS_TYPES> taken{};
};

EntryLayout entry_layout(const FileHeader& header) {
  const auto slots = column_slots(header);
  EntryLayout layout;
  // The codes after the first of each further group of five begin a line.
  layout.lines = header.code_count > 0 ? (header.code_count - 1) / VALUES_PER_LINE + 1 : 1;
  for (int j = 0; j < std::min(header.code_count, MAX_OBS_TYPES); ++j) {
    const int slot = slots[static_cast<std::size_t>(j)];
    if (slot == 0) continue;  // a dropped code: no need to read the value
    layout.band[slot == 1 || slot == 3 ? 0 : 1] = slot == 1 || slot == 3 ? '1' : '2';
    layout.taken[static_cast<std::size_t>(layout.taken_count++)] =
        EntryLayout::Taken{j / VALUES_PER_LINE, VALUE_SPACING * (j % VALUES_PER_LINE), slot};
  }
  return layout;
}

// Stores the value of a taken code read from line into record.
void store_value(LineText line, const EntryLayout::Taken& code, ObsRecord& record) {
  const double value = field_observation(line, code.col);
  // Absent: blank, 0.000, unreadable. A non-finite value ("nan", "inf",
  // overflowing exponents) is no observation either.
  if (!(std::fabs(value) >= MIN_OBSERVED_MAGNITUDE) || !std::isfinite(value)) return;
  if (code.slot <= 2) {
    const int lli = field_digit(line, code.col + VALUE_WIDTH);
    record.phase[static_cast<std::size_t>(code.slot - 1)] = value;
    record.lock_lost[static_cast<std::size_t>(code.slot - 1)] = static_cast<std::uint16_t>(lli & 1);
  } else {
    record.pseudorange[static_cast<std::size_t>(code.slot - 3)] = value;
  }
}

// Reads the data of one satellite entry: the first data line is line, and
// before codes 5, 10, ... the next line is read. With record set the values
// of the taken columns are stored into it. Returns false when the input
// ends inside the entry (reading of the file then ends).
bool read_entry_values(LineReader& in, LineText line, const EntryLayout& layout,
                       ObsRecord* record) {
  int t = 0;
  for (int l = 0; l < layout.lines; ++l) {
    if (l > 0 && !in.next(line)) return false;
    if (record == nullptr) continue;
    for (; t < layout.taken_count && layout.taken[static_cast<std::size_t>(t)].line == l; ++t) {
      store_value(line, layout.taken[static_cast<std::size_t>(t)], *record);
    }
  }
  return true;
}

}  // namespace

// Reads the body of a RINEX 2 observation file into run.obs with the given
// receiver number. Each epoch line (time in columns 0-25, flag in column 28,
// entry count in columns 29-31) is followed by continuation lines when it
// names more than 12 entries, then by the data lines of every entry in
// order. Flags 2 to 5 (events: the count is the number of header or comment
// lines that follow) have their lines passed over; flag 6 (cycle slips,
// repeating data already given) has its data lines read past without
// records; every other flag carries observations. Lines that are no epoch
// line while one is awaited (comments, anything unreadable) are passed
// over. Entries beyond MAX_EPOCH_SATS and codes beyond MAX_OBS_TYPES are
// read past so the lines stay aligned. Throws std::bad_alloc when the list
// cannot grow.
void read_rinex2_obs_body(LineReader& in, const FileHeader& header, int receiver, ReadRun& run) {
  const EntryLayout layout = entry_layout(header);
  run.obs_parts.emplace_back();
  FileRecords& part = run.obs_parts.back();
  std::array<int, MAX_EPOCH_SATS> prns{};
  std::array<GnssSystem, MAX_EPOCH_SATS> systems{};
  LineText line;
  while (in.next(line)) {
    GnssTime time;
    if (!field_time(line, 0, EPOCH_TIME_WIDTH, time)) {
      if (blank_epoch_event_flag(line) >= 0) {
        if (!skip_lines(in, field_int(line, EPOCH_COUNT_COLUMN, EPOCH_COUNT_WIDTH))) return;
      }
      continue;
    }
    const char flag = char_at(line, EPOCH_FLAG_COLUMN);
    const int count = field_int(line, EPOCH_COUNT_COLUMN, EPOCH_COUNT_WIDTH);
    if (flag >= '2' && flag <= '5') {
      if (!skip_lines(in, count)) return;
      continue;
    }
    const bool keep = flag != '6';
    bool epoch_noted = false;
    for (int k = 0; k < count; ++k) {
      if (k > 0 && k % ENTRIES_PER_LINE == 0 && !in.next(line)) return;
      if (k >= MAX_EPOCH_SATS) continue;  // read past, never stored
      const int col = FIRST_ENTRY_COLUMN + 3 * (k % ENTRIES_PER_LINE);
      // G (or blank) R E C J: a satellite of a system the records carry;
      // S, anything else, or a line that ends before the column: none.
      const auto system = col < line.size ? system_from_letter(line.data[col]) : std::nullopt;
      prns[static_cast<std::size_t>(k)] = system ? field_two_digits(line, col + 1) : 0;
      systems[static_cast<std::size_t>(k)] = system.value_or(GnssSystem::Gps);
    }
    for (int k = 0; k < count; ++k) {
      if (!in.next(line)) return;
      ObsRecord* record = nullptr;
      const int prn = k < MAX_EPOCH_SATS ? prns[static_cast<std::size_t>(k)] : 0;
      if (keep && prn != 0) {
        ObsRecord& stored = new_record(run, part);
        if (!epoch_noted) {
          note_epoch(part, time);
          epoch_noted = true;
        }
        const GnssSystem system = systems[static_cast<std::size_t>(k)];
        note_prn(part, system, prn);
        stored.time = time;
        stored.prn = prn;  // not range-checked: see ObsRecord::prn
        stored.receiver = receiver;
        stored.system = system;
        stored.band = layout.band;
        run.count_record(system);
        record = &stored;
      }
      if (!read_entry_values(in, line, layout, record)) return;
    }
  }
}

}  // namespace kinepost::rinex_detail
