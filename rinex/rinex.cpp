// Reader of RINEX 2 observation and GPS navigation files (RINEX 2.11,
// sections 5 and 6 and tables A1-A4 of the format description).
//
// A RINEX 2 file is a header of 80-column lines, each labelled in columns
// 60-79, closed by "END OF HEADER", followed by a body of fixed-column
// records. The reader takes only what positioning needs: the file type, the
// list of observation types, the broadcast ionosphere coefficients, and from
// the body the L1/L2 phases, the C1 (or P1) and P2 pseudoranges with the
// loss-of-lock bits of the phases, and every GPS broadcast ephemeris.
//
// Lines are read as a C line buffer of 256 characters reads them: one read
// takes at most 255 characters, through the line end when it comes within
// them, so a longer line is taken as two or more lines. The file is read in
// large blocks and the lines are walked in place; nothing is allocated per
// line or per record.
#include "rinex/rinex.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "common/gtime.hpp"
#include "rinex/decoded_input.hpp"
#include "rinex/fixed_fields.hpp"
#include "rinex/navigation3.hpp"
#include "rinex/rinex_detail.hpp"

namespace kinepost {
namespace {

using rinex_detail::field_int;
using rinex_detail::field_number;
using rinex_detail::field_time;
using rinex_detail::LineText;
using rinex_detail::ReadLimits;

// Named in the diagnostic of a failed allocation.
constexpr const char* SOURCE_NAME = "rinex.cpp";

// First capacities of the record arrays; full arrays double.
constexpr std::size_t FIRST_OBS_CAPACITY = 32768;
constexpr std::size_t FIRST_NAV_CAPACITY = 1024;

// One read of a line buffer of 256 characters takes at most 255.
constexpr int LINE_CHARS = 255;

// Header lines carry their label from this column on.
constexpr int LABEL_COLUMN = 60;

// Values of a smaller magnitude are taken as "not observed" (RINEX writes
// missing observations as blanks or as 0.000).
constexpr double MIN_OBSERVED_MAGNITUDE = 1e-6;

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

// Layout of the "# / TYPES OF OBSERV" header record: nine codes per line,
// in columns of 6 from column 10.
constexpr int CODES_PER_LINE = 9;
constexpr int FIRST_CODE_COLUMN = 10;
constexpr int CODE_SPACING = 6;

// Layout of a navigation record (RINEX 2.11 table A4): PRN and epoch of the
// clock, then D19.12 fields, three on the first line from column 22 and four
// on each of the seven orbit lines from column 3.
constexpr int NAV_ROW_VALUES = 31;
constexpr int NAV_FIELD_WIDTH = 19;
constexpr int NAV_FIRST_COLUMNS[3] = {22, 41, 60};
constexpr int NAV_ORBIT_COLUMNS[4] = {3, 22, 41, 60};

// The observation codes taken, in slot order 1 to 4: "L1" and "L2" phases,
// "C1" (else "P1") and "P2" pseudoranges.
constexpr char SLOT_CODES[4][3] = {"L1", "L2", "C1", "P2"};

// ---------------------------------------------------------------------------
// Line source

// Hands out the lines of one file, read from its decoded bytes in large
// blocks or from a text already in memory. Each line is valid until the next
// call.
class LineReader {
 public:
  explicit LineReader(std::string_view text)
      : cursor_(text.data()), end_(text.data() + text.size()), at_end_(true) {
    has_nul_ = !text.empty() && std::memchr(cursor_, '\0', text.size()) != nullptr;
  }

  // Reads the input to its end in blocks of BLOCK_CHARS (allocates one).
  // The block is not cleared first: only what the input fills is read.
  explicit LineReader(DecodedInput& input)
      : input_(&input), block_(std::make_unique_for_overwrite<char[]>(BLOCK_CHARS)) {
    cursor_ = end_ = block_.get();
  }

  // The next line: at most 255 characters, through the line end when it
  // comes within them. Returns false at the end of the input.
  bool next(LineText& line) {
    if (!at_end_ && end_ - cursor_ <= LINE_CHARS) refill();
    if (cursor_ == end_) return false;
    const std::size_t available =
        std::min<std::size_t>(static_cast<std::size_t>(end_ - cursor_), LINE_CHARS);
    const void* newline = std::memchr(cursor_, '\n', available);
    const std::size_t taken =
        newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - cursor_) + 1
                : available;
    std::size_t visible = taken;
    if (has_nul_) {
      const void* nul = std::memchr(cursor_, '\0', taken);
      if (nul) visible = static_cast<std::size_t>(static_cast<const char*>(nul) - cursor_);
    }
    line.data = cursor_;
    line.size = static_cast<int>(visible);
    cursor_ += taken;
    return true;
  }

 private:
  static constexpr std::size_t BLOCK_CHARS = std::size_t{1} << 20;

  // Moves the unread rest to the front of the block and fills the block up
  // from the input; damage counts as the end of the file.
  void refill() {
    const std::size_t rest = static_cast<std::size_t>(end_ - cursor_);
    std::memmove(block_.get(), cursor_, rest);
    const std::size_t got = input_->read(block_.get() + rest, BLOCK_CHARS - rest);
    if (got == 0) at_end_ = true;
    cursor_ = block_.get();
    end_ = block_.get() + rest + got;
    has_nul_ = std::memchr(cursor_, '\0', rest + got) != nullptr;
  }

  DecodedInput* input_ = nullptr;
  std::unique_ptr<char[]> block_;
  const char* cursor_ = nullptr;
  const char* end_ = nullptr;
  bool at_end_ = false;
  bool has_nul_ = false;
};

// The character at column col of a line, '\0' beyond its end.
char char_at(LineText line, int col) { return col < line.size ? line.data[col] : '\0'; }

// True when label occurs in the line from column 60 on.
bool has_label(LineText line, std::string_view label) {
  if (line.size <= LABEL_COLUMN) return false;
  const std::string_view tail(line.data + LABEL_COLUMN,
                              static_cast<std::size_t>(line.size - LABEL_COLUMN));
  return tail.find(label) != std::string_view::npos;
}

// ---------------------------------------------------------------------------
// Orders

// A total order on doubles for sort keys: NaN after every number.
bool fraction_less(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// An instant as whole seconds and a fraction in [0, 1). The fraction of a
// GnssTime is normally in [0, 1) already; a negative second field in an
// epoch line leaves it negative, and outside input can make it huge or NaN.
// Such instants are moved into the normal form, saturating, and a NaN
// fraction sorts after every other instant of the same whole second.
struct NormalTime {
  std::int64_t seconds;
  double fraction;
};

NormalTime normal_time(const GnssTime& t) {
  if (t.fraction >= 0.0 && t.fraction < 1.0) return {t.seconds, t.fraction};
  if (std::isnan(t.fraction)) return {t.seconds, t.fraction};
  constexpr std::int64_t BIG = std::numeric_limits<std::int64_t>::max() / 2;
  const double whole = std::floor(t.fraction);
  if (!(std::fabs(whole) < 1e15)) return {whole > 0 ? BIG : -BIG, 0.0};
  std::int64_t seconds = 0;
  if (__builtin_add_overflow(t.seconds, static_cast<std::int64_t>(whole), &seconds)) {
    seconds = whole > 0 ? BIG : -BIG;
  }
  return {seconds, t.fraction - whole};
}

bool normal_less(const NormalTime& a, const NormalTime& b) {
  if (a.seconds != b.seconds) return a.seconds < b.seconds;
  return fraction_less(a.fraction, b.fraction);
}

bool time_less(const ObsRecord& a, const ObsRecord& b) {
  return normal_less(normal_time(a.time), normal_time(b.time));
}

// Seconds from t0 to t1 of two instants in normal form; equal to
// time_diff_seconds for every representable epoch, free of integer overflow
// for any input.
double seconds_after(const NormalTime& t1, const NormalTime& t0) {
  return (static_cast<double>(t1.seconds) - static_cast<double>(t0.seconds)) + t1.fraction -
         t0.fraction;
}

bool receiver_prn_less(const ObsRecord& a, const ObsRecord& b) {
  if (a.receiver != b.receiver) return a.receiver < b.receiver;
  return a.prn < b.prn;
}

// ---------------------------------------------------------------------------
// Run state

// The observation records of one file as they are read: in chunks of a
// fixed number of records, so that a growing file never copies what it has
// read (a doubling array copies everything at each step and, trimmed at the
// end, once more), and what the final ordering needs to know of the file.
struct FileRecords {
  std::vector<std::vector<ObsRecord>> chunks;  // full but the last; never empty
  // Of the epochs that stored records, in file order: the first and the
  // latest time, whether the times never decrease (one sorted run), and
  // whether the file is "spaced": every time in [0, 1) fraction form of a
  // moderate size, epochs more than MIN_EPOCH_SPACING apart and no PRN
  // twice in one epoch, so that no epoch group of the run can hold one
  // receiver and PRN twice.
  bool has_epochs = false;
  NormalTime first{0, 0.0};
  NormalTime last{0, 0.0};
  bool one_run = true;
  bool spaced = true;
  std::array<std::uint64_t, 2> epoch_prns{};  // PRNs 0-127 stored in the latest epoch
};

// More than EPOCH_TOLERANCE by far more than the rounding of the time
// differences of nearby instants.
constexpr double MIN_EPOCH_SPACING = 0.06;
// Whole seconds whose conversions to double and differences are exact.
constexpr std::int64_t MODERATE_SECONDS = std::int64_t{1} << 52;

// Notes the time of an epoch that is about to store its first record.
void note_epoch(FileRecords& part, const GnssTime& time) {
  const NormalTime t = normal_time(time);
  const bool moderate = time.fraction >= 0.0 && time.fraction < 1.0 &&
                        time.seconds > -MODERATE_SECONDS && time.seconds < MODERATE_SECONDS;
  if (!moderate) part.spaced = false;
  if (!part.has_epochs) {
    part.first = t;
    part.has_epochs = true;
  } else {
    if (normal_less(t, part.last)) part.one_run = false;
    if (!(seconds_after(t, part.last) > MIN_EPOCH_SPACING)) part.spaced = false;
  }
  part.last = t;
  part.epoch_prns = {};
}

// Notes the PRN of a record stored in the latest epoch.
void note_prn(FileRecords& part, int prn) {
  if (prn < 0 || prn >= 128) {
    part.spaced = false;
    return;
  }
  const std::uint64_t bit = std::uint64_t{1} << (prn % 64);
  std::uint64_t& word = part.epoch_prns[static_cast<std::size_t>(prn / 64)];
  if ((word & bit) != 0) part.spaced = false;
  word |= bit;
}

// The state of one call of the reader: the lists it fills, the number of
// observation files read so far (it numbers the receivers), the
// observation records read so far per file and the capacity of the
// ephemeris array, which belongs to the reader.
struct ReadRun {
  ObsList& obs;
  NavData& nav;
  ReadLimits limits;
  int obs_files = 0;
  std::vector<FileRecords> obs_parts{};  // since the run's start or its last failed allocation
  std::size_t obs_count = 0;
  // The capacity one array holding all the records would have: it grows
  // from FIRST_OBS_CAPACITY by doubling, and limits.max_observations
  // applies to it, so that a limit takes effect exactly where it would on
  // such an array.
  std::size_t obs_capacity = 0;
  std::size_t nav_capacity = 0;
};

// Makes room for one more element: a full array grows from 0 to first
// records, then doubles. Throws std::bad_alloc when the heap (or the run's
// limit) refuses.
template <typename T>
void grow_for_one(std::vector<T>& array, std::size_t& capacity, std::size_t first,
                  std::size_t limit) {
  if (array.size() < capacity) return;
  const std::size_t wanted = capacity == 0 ? first : capacity * 2;
  if (wanted > limit || wanted > array.max_size()) throw std::bad_alloc();
  array.reserve(wanted);
  capacity = wanted;
}

// A new default record at the end of part. Throws std::bad_alloc when the
// heap (or the run's limit) refuses.
ObsRecord& new_record(ReadRun& run, FileRecords& part) {
  if (run.obs_count == run.obs_capacity) {
    const std::size_t wanted = run.obs_capacity == 0 ? FIRST_OBS_CAPACITY : run.obs_capacity * 2;
    if (wanted > run.limits.max_observations || wanted > std::vector<ObsRecord>().max_size()) {
      throw std::bad_alloc();
    }
    run.obs_capacity = wanted;
  }
  const std::size_t chunk_records = std::max<std::size_t>(run.limits.chunk_records, 1);
  if (part.chunks.empty() || part.chunks.back().size() >= chunk_records) {
    std::vector<ObsRecord> chunk;
    chunk.reserve(chunk_records);
    part.chunks.push_back(std::move(chunk));
  }
  ++run.obs_count;
  return part.chunks.back().emplace_back();
}

// Drops every observation record of the run after a failed allocation.
void release_observations(ReadRun& run) {
  std::vector<FileRecords>().swap(run.obs_parts);
  run.obs_count = 0;
  run.obs_capacity = 0;
}

// Empties an array and releases its storage after a failed allocation.
template <typename T>
void release(std::vector<T>& array, std::size_t& capacity) {
  std::vector<T>().swap(array);
  capacity = 0;
}

// ---------------------------------------------------------------------------
// Header

// What the header of one file gives.
struct FileHeader {
  char type = ' ';  // column 20 of "RINEX VERSION / TYPE": 'O', 'N', 'G', 'M', ...
  // The observation codes in column order; only the first MAX_OBS_TYPES are
  // kept, but code_count counts every code read, for the body's layout.
  std::array<std::array<char, 2>, MAX_OBS_TYPES> codes{};
  int code_count = 0;
  std::array<double, 8> iono = DEFAULT_IONO_PARAMS;
  // The version line; for the files navigation3 reads, the header stops
  // right behind it.
  rinex_detail::VersionLine version_line;
};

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

// Reads header lines up to "END OF HEADER" (or the end of the file) and
// returns the file type character, blank when no "RINEX VERSION / TYPE" was
// seen. Lines of 60 characters or fewer, line end included, carry no label
// and are passed over; of the others the first label found, in the order
// below, is acted on.
char read_rinex_header(LineReader& in, FileHeader& header) {
  LineText line;
  bool first = true;
  while (in.next(line)) {
    const bool first_line = std::exchange(first, false);
    if (line.size <= LABEL_COLUMN) continue;
    if (has_label(line, "RINEX VERSION / TYPE")) {
      header.type = line.data[20];
      header.version_line = {rinex_detail::version_of_line(line), header.type, first_line};
      if (rinex_detail::reads_navigation(header.version_line)) break;
    } else if (has_label(line, "# / TYPES OF OBSERV")) {
      read_obs_codes(in, line, header);
    } else if (has_label(line, "ION ALPHA")) {
      for (int i = 0; i < 4; ++i) header.iono[static_cast<std::size_t>(i)] = field_number(line, 3 + 12 * i, 11);
    } else if (has_label(line, "ION BETA")) {
      for (int i = 0; i < 4; ++i) header.iono[static_cast<std::size_t>(4 + i)] = field_number(line, 3 + 12 * i, 11);
    } else if (has_label(line, "END OF HEADER")) {
      break;
    }
  }
  return header.type;
}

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

// ---------------------------------------------------------------------------
// Observation body

// Passes over count lines; false when the input ends first.
bool skip_lines(LineReader& in, int count) {
  LineText line;
  for (int i = 0; i < count; ++i) {
    if (!in.next(line)) return false;
  }
  return true;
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
    layout.taken[static_cast<std::size_t>(layout.taken_count++)] =
        EntryLayout::Taken{j / VALUES_PER_LINE, VALUE_SPACING * (j % VALUES_PER_LINE), slot};
  }
  return layout;
}

// Stores the value of a taken code read from line into record.
void store_value(LineText line, const EntryLayout::Taken& code, ObsRecord& record) {
  const double value = rinex_detail::field_observation(line, code.col);
  // Absent: blank, 0.000, unreadable. A non-finite value ("nan", "inf",
  // overflowing exponents) is no observation either.
  if (!(std::fabs(value) >= MIN_OBSERVED_MAGNITUDE) || !std::isfinite(value)) return;
  if (code.slot <= 2) {
    const int lli = rinex_detail::field_digit(line, code.col + VALUE_WIDTH);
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
bool read_entry_values(LineReader& in, LineText line, const EntryLayout& layout, ObsRecord* record) {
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

// Reads the body of an observation file into run.obs with the given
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
void read_obs_body(LineReader& in, const FileHeader& header, int receiver, ReadRun& run) {
  const EntryLayout layout = entry_layout(header);
  run.obs_parts.emplace_back();
  FileRecords& part = run.obs_parts.back();
  std::array<int, MAX_EPOCH_SATS> prns{};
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
      const char system = char_at(line, col);
      prns[static_cast<std::size_t>(k)] =
          (system == ' ' || system == 'G') ? rinex_detail::field_two_digits(line, col + 1) : 0;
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
        note_prn(part, prn);
        stored.time = time;
        stored.prn = prn;  // not range-checked: see ObsRecord::prn
        stored.receiver = receiver;
        record = &stored;
      }
      if (!read_entry_values(in, line, layout, record)) return;
    }
  }
}

// ---------------------------------------------------------------------------
// Navigation body

// The ephemeris of one navigation record (RINEX 2.11 table A4): see
// rinex_detail::gps_ephemeris_of, which the multi-system reader shares.
Ephemeris make_ephemeris(int prn, const GnssTime& toc, const std::array<double, NAV_ROW_VALUES>& d) {
  return rinex_detail::gps_ephemeris_of(prn, toc, d);
}

// Reads the body of a navigation file into run.nav: records of a first line
// (PRN, clock epoch, three values) and seven orbit lines of four values,
// taken as they come. Lines whose clock epoch cannot be read are passed over
// while a first line is awaited. A record cut short by the end of the file
// is dropped. At the end the header's ionosphere coefficients (or the
// defaults) become the run's. Throws std::bad_alloc when the list cannot
// grow (the coefficients are then not copied).
void read_nav_body(LineReader& in, const FileHeader& header, ReadRun& run) {
  std::array<double, NAV_ROW_VALUES> row{};
  LineText line;
  while (in.next(line)) {
    GnssTime toc;
    if (!field_time(line, 3, 17, toc)) continue;
    const int prn = field_int(line, 0, 2);  // not range-checked: see below
    for (int i = 0; i < 3; ++i) row[static_cast<std::size_t>(i)] = field_number(line, NAV_FIRST_COLUMNS[i], NAV_FIELD_WIDTH);
    bool complete = true;
    for (std::size_t k = 3; k < NAV_ROW_VALUES; k += 4) {
      if (!in.next(line)) {
        complete = false;
        break;
      }
      for (std::size_t i = 0; i < 4; ++i) row[k + i] = field_number(line, NAV_ORBIT_COLUMNS[i], NAV_FIELD_WIDTH);
    }
    if (!complete) break;
    grow_for_one(run.nav.ephemerides, run.nav_capacity, FIRST_NAV_CAPACITY,
                 run.limits.max_ephemerides);
    // Like ObsRecord::prn, the PRN of an ephemeris is stored as written; a
    // consumer indexing per-satellite tables must check 1 <= prn <= 32.
    run.nav.ephemerides.push_back(make_ephemeris(prn, toc, row));
  }
  run.nav.iono_params = header.iono;
}

// ---------------------------------------------------------------------------
// Multi-system navigation

// The reader's lines for the multi-system navigation reader.
class SourceOfLines final : public rinex_detail::LineSource {
 public:
  explicit SourceOfLines(LineReader& in) : in_(in) {}
  bool next(LineText& line) override { return in_.next(line); }

 private:
  LineReader& in_;
};

// Reads the rest of a RINEX 3/4 (or RINEX 2 GLONASS) navigation file: GPS
// records into run.nav.ephemerides under the array's capacity rules, the
// other systems into run.nav.broadcast. A file with GPS records or GPS
// ionosphere coefficients sets nav.iono_params, as a RINEX 2 navigation
// file does. Throws std::bad_alloc when a list cannot grow.
void read_multi_nav(LineReader& in, const FileHeader& header, ReadRun& run) {
  SourceOfLines lines(in);
  rinex_detail::NavTarget target{[&run](const Ephemeris& e) {
                                   grow_for_one(run.nav.ephemerides, run.nav_capacity,
                                                FIRST_NAV_CAPACITY, run.limits.max_ephemerides);
                                   run.nav.ephemerides.push_back(e);
                                 },
                                 run.nav.broadcast};
  const rinex_detail::NavFileSummary summary =
      rinex_detail::read_navigation_rest(lines, header.version_line, target);
  if (!summary.rejected.empty()) {
    std::fprintf(stderr, "navigation file not read : %s\n", summary.rejected.c_str());
    return;
  }
  if (summary.damaged > 0) {
    std::fprintf(stderr, "navigation file : %d damaged records read past\n", summary.damaged);
  }
  if (summary.gps_ionosphere) run.nav.iono_params = summary.gps_iono;
}

// ---------------------------------------------------------------------------
// Files and runs

// Reads one file: the header, then the body its type calls for. An
// observation file takes the next receiver number; files of any other type
// (GLONASS navigation 'G', meteorological 'M', no type line at all)
// contribute nothing. A failed allocation empties the list being filled,
// ends the reading of this file and is reported on stderr.
void read_rinex_file(LineReader& in, ReadRun& run) {
  FileHeader header;
  const char type = read_rinex_header(in, header);
  if (rinex_detail::reads_navigation(header.version_line)) {
    try {
      read_multi_nav(in, header, run);
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "%s : memory allocation error\n", SOURCE_NAME);
      release(run.nav.ephemerides, run.nav_capacity);
      run.nav.broadcast = BroadcastData{};
    }
  } else if (type == 'N') {
    try {
      read_nav_body(in, header, run);
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "%s : memory allocation error\n", SOURCE_NAME);
      release(run.nav.ephemerides, run.nav_capacity);
    }
  } else if (type == 'O') {
    ++run.obs_files;
    try {
      read_obs_body(in, header, run.obs_files, run);
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "%s : memory allocation error\n", SOURCE_NAME);
      release_observations(run);
    }
  }
}

// Reads one input file (standard input without a path); the block buffer
// itself may fail to allocate, which skips the file. Damaged input
// (compressed or Compact RINEX) is read up to the damage, which is reported
// as "<path> : <reason>". False when the file cannot be opened.
bool read_input(const std::string* path, ReadRun& run) {
  try {
    std::optional<DecodedInput> input =
        path ? DecodedInput::open(*path) : DecodedInput::standard_input();
    if (!input) return false;
    LineReader in(*input);
    read_rinex_file(in, run);
    if (const std::string damage = input->damage(); !damage.empty()) {
      std::fprintf(stderr, "%s : %s (read up to the damage)\n",
                   path ? path->c_str() : "standard input", damage.c_str());
    }
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s : memory allocation error\n", SOURCE_NAME);
  }
  return true;
}

}  // namespace

// Observation records within EPOCH_TOLERANCE of each other count as equal in
// time; within equal time they go by receiver, then PRN. That tolerant
// comparison is not a strict weak order (0.00 ~ 0.03 ~ 0.06 but 0.00 < 0.06),
// which std::sort requires, so the sort runs in two stages that give the same
// order whenever the records form well-separated epochs, and a well-defined
// one otherwise: the records are ordered by exact time, cut into groups (a
// run of records within 0.05 s of its earliest) and each group is ordered by
// receiver and PRN. The list is usually in time order already (one file, or
// files of equal epochs), which is checked first. The epochs are then counted
// on the final order by the rule every consumer walks it with: a maximal run
// of records within 0.05 s of the time of the run's first record.
namespace {

// The two stages on the records themselves, with std::sort; the first is
// left out when the records are known to be in time order.
void sort_records_in_place(std::vector<ObsRecord>& records, bool time_ordered) {
  if (!time_ordered && !std::is_sorted(records.begin(), records.end(), time_less)) {
    std::sort(records.begin(), records.end(), time_less);
  }
  std::size_t i = 0;
  while (i < records.size()) {
    const NormalTime first = normal_time(records[i].time);
    std::size_t j = i + 1;
    while (j < records.size() &&
           !(seconds_after(normal_time(records[j].time), first) > EPOCH_TOLERANCE)) {
      ++j;
    }
    const auto begin = records.begin() + static_cast<std::ptrdiff_t>(i);
    const auto end = records.begin() + static_cast<std::ptrdiff_t>(j);
    if (!std::is_sorted(begin, end, receiver_prn_less)) std::sort(begin, end, receiver_prn_less);
    i = j;
  }
}

// What the sort needs of one record.
struct SortKey {
  NormalTime time;
  std::int32_t receiver;
  std::int32_t prn;
};

bool key_time_less(const SortKey& a, const SortKey& b) {
  if (a.time.seconds != b.time.seconds) return a.time.seconds < b.time.seconds;
  return fraction_less(a.time.fraction, b.time.fraction);
}

bool key_receiver_prn_less(const SortKey& a, const SortKey& b) {
  if (a.receiver != b.receiver) return a.receiver < b.receiver;
  return a.prn < b.prn;
}

// Merges the neighbouring sorted runs [starts[r], starts[r + 1]) of items
// pairwise (stable merges) until one run is left.
template <typename T, typename Less>
void merge_runs(std::vector<T>& items, std::vector<std::size_t> starts, Less less) {
  while (starts.size() > 2) {
    std::vector<std::size_t> merged{0};
    for (std::size_t r = 0; r + 2 < starts.size(); r += 2) {
      const auto first = items.begin() + static_cast<std::ptrdiff_t>(starts[r]);
      const auto middle = items.begin() + static_cast<std::ptrdiff_t>(starts[r + 1]);
      const auto last = items.begin() + static_cast<std::ptrdiff_t>(starts[r + 2]);
      std::inplace_merge(first, middle, last, less);
      merged.push_back(starts[r + 2]);
    }
    if (starts.size() % 2 == 0) merged.push_back(starts.back());
    starts.swap(merged);
  }
}

// The two stages with the time stage as a merge of the list's sorted runs
// (one per file, as a rule) instead of std::sort. Wherever two records of
// one epoch group have the same receiver and PRN, std::sort leaves their
// order to its own internals, which no other procedure reproduces; the
// stages are therefore first run on compact keys, and when such a pair
// shows up false is returned with the records untouched. Otherwise both
// stages together define one order only, whatever correct sort each stage
// uses, and the records are merged and grouped into it. Throws
// std::bad_alloc (records then untouched).
bool sort_records_by_runs(std::vector<ObsRecord>& records) {
  const std::size_t n = records.size();
  std::vector<std::size_t> run_starts{0};
  {
    std::vector<SortKey> keys(n);
    for (std::size_t i = 0; i < n; ++i) {
      const ObsRecord& r = records[i];
      keys[i] = SortKey{normal_time(r.time), r.receiver, r.prn};
      if (i > 0 && key_time_less(keys[i], keys[i - 1])) run_starts.push_back(i);
    }
    run_starts.push_back(n);
    merge_runs(keys, run_starts, key_time_less);
    for (std::size_t i = 0; i < n;) {
      std::size_t j = i + 1;
      while (j < n && !(seconds_after(keys[j].time, keys[i].time) > EPOCH_TOLERANCE)) ++j;
      const auto begin = keys.begin() + static_cast<std::ptrdiff_t>(i);
      const auto end = keys.begin() + static_cast<std::ptrdiff_t>(j);
      std::sort(begin, end, key_receiver_prn_less);
      for (std::size_t k = i + 1; k < j; ++k) {
        if (!key_receiver_prn_less(keys[k - 1], keys[k])) return false;  // a repeated pair
      }
      i = j;
    }
  }
  merge_runs(records, run_starts, time_less);
  sort_records_in_place(records, true);
  return true;
}

// The number of epochs of records in their final order: maximal runs of
// records within EPOCH_TOLERANCE of the time of the run's first record.
int count_epochs(const std::vector<ObsRecord>& records) {
  int epochs = 0;
  for (std::size_t i = 0; i < records.size();) {
    const NormalTime first = normal_time(records[i].time);
    std::size_t j = i + 1;
    while (j < records.size() &&
           !(seconds_after(normal_time(records[j].time), first) > EPOCH_TOLERANCE)) {
      ++j;
    }
    ++epochs;
    i = j;
  }
  return epochs;
}

}  // namespace

int sort_observations(ObsList& obs) {
  auto& records = obs.records;
  if (records.empty()) return 0;
  bool sorted = false;
  if (!std::is_sorted(records.begin(), records.end(), time_less)) {
    try {
      sorted = sort_records_by_runs(records);
    } catch (const std::bad_alloc&) {
      // No room for the keys: the in-place sort needs none.
    }
  }
  if (!sorted) sort_records_in_place(records, false);
  return count_epochs(records);
}

// Orders ephemerides by time of ephemeris (whole seconds, then fraction),
// then PRN, and keeps one of each run of the same PRN whose times of
// ephemeris lie within 1 ms of the last one kept: the same broadcast message
// read from two files, or listed twice in one.
void sort_unique_ephemerides(NavData& nav) {
  auto& eph = nav.ephemerides;
  if (eph.empty()) return;
  std::sort(eph.begin(), eph.end(), [](const Ephemeris& a, const Ephemeris& b) {
    if (a.orbit_ref_time.seconds != b.orbit_ref_time.seconds) {
      return a.orbit_ref_time.seconds < b.orbit_ref_time.seconds;
    }
    if (a.orbit_ref_time.fraction != b.orbit_ref_time.fraction) {
      return fraction_less(a.orbit_ref_time.fraction, b.orbit_ref_time.fraction);
    }
    return a.prn < b.prn;
  });
  std::size_t kept = 1;  // eph[kept - 1] is the latest retained
  for (std::size_t i = 1; i < eph.size(); ++i) {
    const Ephemeris& last = eph[kept - 1];
    const bool same = eph[i].prn == last.prn &&
                      !(std::fabs(time_diff_seconds(eph[i].orbit_ref_time, last.orbit_ref_time)) > 0.001);
    if (!same) eph[kept++] = eph[i];
  }
  eph.erase(eph.begin() + static_cast<std::ptrdiff_t>(kept), eph.end());
}

// ---------------------------------------------------------------------------
// The end of a run

namespace {

// Walks the records of one file in order, giving back each chunk once it
// has been consumed.
class PartCursor {
 public:
  explicit PartCursor(FileRecords& part) : chunks_(&part.chunks) { enter(); }
  bool done() const { return at_ == nullptr; }
  const ObsRecord& head() const { return *at_; }
  void advance() {
    if (++at_ != end_) return;
    std::vector<ObsRecord>().swap((*chunks_)[chunk_]);
    ++chunk_;
    enter();
  }

 private:
  void enter() {
    if (chunk_ == chunks_->size()) {
      at_ = end_ = nullptr;
      return;
    }
    const std::vector<ObsRecord>& chunk = (*chunks_)[chunk_];
    at_ = chunk.data();
    end_ = chunk.data() + chunk.size();
  }

  std::vector<std::vector<ObsRecord>>* chunks_;
  std::size_t chunk_ = 0;
  const ObsRecord* at_ = nullptr;
  const ObsRecord* end_ = nullptr;
};

// Counts epochs over records fed in their final order, by the rule of
// count_epochs: a maximal run of records within EPOCH_TOLERANCE of the time
// of the run's first record.
class EpochCounter {
 public:
  void feed(const ObsRecord& r) {
    const NormalTime t = normal_time(r.time);
    if (epochs_ == 0 || seconds_after(t, first_) > EPOCH_TOLERANCE) {
      first_ = t;
      ++epochs_;
    }
  }
  int epochs() const { return epochs_; }

 private:
  NormalTime first_{0, 0.0};
  int epochs_ = 0;
};

// Appends records in time order to an array and orders each epoch group
// (a run of records within EPOCH_TOLERANCE of the time of its earliest) by
// receiver and PRN once it is complete, exactly as the second stage of
// sort_records_in_place does on the whole array; the records of each
// completed group, final then, are counted into epochs while in the cache.
class GroupedAppender {
 public:
  explicit GroupedAppender(std::vector<ObsRecord>& records) : records_(records) {}
  void add(const ObsRecord& r, const NormalTime& t) {
    if (records_.empty()) {
      first_ = t;
    } else if (seconds_after(t, first_) > EPOCH_TOLERANCE) {
      close_group();
      start_ = records_.size();
      first_ = t;
    }
    records_.push_back(r);
  }
  void close_group() {
    const auto begin = records_.begin() + static_cast<std::ptrdiff_t>(start_);
    if (!std::is_sorted(begin, records_.end(), receiver_prn_less)) {
      std::sort(begin, records_.end(), receiver_prn_less);
    }
    for (auto r = begin; r != records_.end(); ++r) counter_.feed(*r);
  }
  int epochs() const { return counter_.epochs(); }

 private:
  std::vector<ObsRecord>& records_;
  std::size_t start_ = 0;
  NormalTime first_{0, 0.0};
  EpochCounter counter_;
};

// Writes the records of the parts into records (whose capacity holds them
// all) in the order sort_observations gives, by a stable merge of the
// parts' sorted runs by time, each epoch group ordered as it completes, and
// returns their number of epochs.
// Only for parts that are one sorted run each and either all spaced or in
// time order one after the other: then this order is sort_observations'
// order. In time order, the merge keeps the list as it is, which is where
// sort_observations starts its group stage. Spaced, no group can hold one
// receiver and PRN twice (a receiver's records come from one file, and a
// group spans at most EPOCH_TOLERANCE), so that ordering each group by
// receiver and PRN leaves no choice, whatever sort the time stage uses.
int merge_parts(std::vector<FileRecords>& parts, std::vector<ObsRecord>& records) {
  std::vector<PartCursor> cursors;
  std::vector<NormalTime> heads;
  for (FileRecords& part : parts) {
    PartCursor cursor(part);
    if (cursor.done()) continue;
    heads.push_back(normal_time(cursor.head().time));
    cursors.push_back(cursor);
  }
  GroupedAppender out(records);
  while (!cursors.empty()) {
    // The earliest head; of equal ones the earliest file's (a stable merge).
    std::size_t best = 0;
    for (std::size_t i = 1; i < cursors.size(); ++i) {
      if (normal_less(heads[i], heads[best])) best = i;
    }
    // That file's records go out while they come before every other head:
    // before the earliest of the files in front of it, not after the
    // earliest of the files behind it.
    const NormalTime* front = nullptr;
    const NormalTime* behind = nullptr;
    for (std::size_t i = 0; i < cursors.size(); ++i) {
      const NormalTime*& bound = i < best ? front : behind;
      if (i != best && (bound == nullptr || normal_less(heads[i], *bound))) bound = &heads[i];
    }
    PartCursor& cursor = cursors[best];
    NormalTime& head = heads[best];
    do {
      out.add(cursor.head(), head);
      cursor.advance();
      if (cursor.done()) break;
      head = normal_time(cursor.head().time);
    } while ((front == nullptr || normal_less(head, *front)) &&
             (behind == nullptr || !normal_less(*behind, head)));
    if (cursor.done()) {
      cursors.erase(cursors.begin() + static_cast<std::ptrdiff_t>(best));
      heads.erase(heads.begin() + static_cast<std::ptrdiff_t>(best));
    }
  }
  out.close_group();
  return out.epochs();
}

// True when the parts' records, one file after the other, are in time
// order: each part is one sorted run and no part starts before the end of
// the part before it.
bool parts_in_time_order(const std::vector<FileRecords>& parts) {
  const FileRecords* previous = nullptr;
  for (const FileRecords& part : parts) {
    if (!part.one_run) return false;
    if (!part.has_epochs) continue;
    if (previous != nullptr && normal_less(part.first, previous->last)) return false;
    previous = &part;
  }
  return true;
}

// Builds the run's observation list, exactly sized, from the parts (given
// back chunk by chunk as they are consumed) and returns its number of
// epochs. Throws std::bad_alloc when the list cannot be allocated.
int finish_observations(ReadRun& run) {
  std::vector<FileRecords> parts;
  parts.swap(run.obs_parts);
  const std::size_t n = run.obs_count;
  run.obs_count = 0;
  run.obs_capacity = 0;
  if (n == 0) return 0;
  std::vector<ObsRecord> records;
  records.reserve(n);
  const bool runs = std::all_of(parts.begin(), parts.end(),
                                [](const FileRecords& p) { return p.one_run; });
  const bool spaced = std::all_of(parts.begin(), parts.end(),
                                  [](const FileRecords& p) { return p.spaced; });
  if (runs && (spaced || parts_in_time_order(parts))) {
    const int epochs = merge_parts(parts, records);
    run.obs.records.swap(records);
    return epochs;
  }
  // Files with their epochs out of order, or a receiver and PRN that may
  // occur twice in a group: the records one file after the other, sorted
  // as a whole.
  for (FileRecords& part : parts) {
    for (PartCursor cursor(part); !cursor.done(); cursor.advance()) records.push_back(cursor.head());
  }
  run.obs.records.swap(records);
  return sort_observations(run.obs);
}

// Starts a run: both lists emptied and released; the ionosphere
// coefficients keep their values until a navigation file is read to its end.
void start_run(ReadRun& run) {
  release_observations(run);
  std::vector<ObsRecord>().swap(run.obs.records);
  release(run.nav.ephemerides, run.nav_capacity);
  run.nav.broadcast = BroadcastData{};
  run.obs_files = 0;
}

// Ends a run: the ephemeris array trimmed to its count, sorted and freed of
// duplicates; the observation list built and sorted into epochs. Returns
// the number of epochs. When the observation list itself cannot be
// allocated, "memory allocation error" goes to stderr and it stays empty.
int finish_run(ReadRun& run) {
  try {
    if (!run.nav.ephemerides.empty()) run.nav.ephemerides.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    // Trimming is only an economy; the array stays as it is.
  }
  sort_unique_ephemerides(run.nav);
  rinex_detail::sort_unique_broadcast(run.nav.broadcast);
  try {
    return finish_observations(run);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s : memory allocation error\n", SOURCE_NAME);
    release_observations(run);
    std::vector<ObsRecord>().swap(run.obs.records);
    return 0;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Entries

int read_rinex_files(const std::vector<std::string>& paths, ObsList& obs, NavData& nav,
                     std::vector<int>* receivers) {
  ReadRun run{obs, nav, ReadLimits{}};
  start_run(run);
  if (receivers) receivers->assign(paths.size(), 0);
  if (paths.empty()) {
    read_input(nullptr, run);
  } else {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const int numbered_before = run.obs_files;
      if (!read_input(&paths[i], run)) {
        std::fprintf(stderr, "file open error : %s\n", paths[i].c_str());
        continue;
      }
      if (receivers && run.obs_files > numbered_before) (*receivers)[i] = run.obs_files;
    }
  }
  return finish_run(run);
}

int read_rinex_texts(const std::vector<std::string_view>& texts, ObsList& obs, NavData& nav) {
  return rinex_detail::read_rinex_texts_limited(texts, obs, nav, ReadLimits{});
}

int rinex_detail::read_rinex_texts_limited(const std::vector<std::string_view>& texts,
                                           ObsList& obs, NavData& nav,
                                           const ReadLimits& limits) {
  ReadRun run{obs, nav, limits};
  start_run(run);
  for (const std::string_view text : texts) {
    LineReader in(text);
    read_rinex_file(in, run);
  }
  return finish_run(run);
}

}  // namespace kinepost
