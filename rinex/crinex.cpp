// Compact RINEX (Y. Hatanaka's format, versions 1.0 and 3.0) back into
// RINEX observation text.
//
// A Compact RINEX file is its "CRINEX VERS   / TYPE" and "CRINEX PROG /
// DATE" lines followed by the original RINEX header, unchanged, and a body
// in which each epoch is
//  - the epoch line with the satellite list appended to it (RINEX 2: the
//    epoch fields of columns 1-32 and all satellites, without the clock
//    offset and without continuation lines; RINEX 3: columns 1-41 and the
//    satellites), written either in full (a line starting with '&' in
//    version 1.0, '>' in 3.0) or as a text difference against the epoch
//    line before it;
//  - a line with the receiver clock offset, in units of its last decimal
//    (1e-9 s in RINEX 2, 1e-12 s in RINEX 3), as an arithmetic difference
//    (empty when the epoch has none);
//  - one line per satellite of the list: its observations in the order of
//    the header's types, each an integer in units of 0.001 as an arithmetic
//    difference, separated by single blanks (a missing observation is an
//    empty field), then one blank and the text difference of the loss-of-
//    lock and signal-strength characters (two per observation type).
// A text difference repeats a character of the reference as a blank, gives
// a changed character as itself and a character changed to a blank as '&';
// characters past the end of the reference are new. An arithmetic
// difference of order m of a series keeps, per series, the value and its
// differences; a field "m&v" starts a series of order m with the value v,
// and each following field is the difference of the next order (up to m)
// from which the value is rebuilt by summing down. A series ends with a
// missing value and with the satellite's absence from the epoch before.
// Epochs with flags 2-5 (events) are not compressed: their epoch line, in
// full, is followed by its header or comment lines as they are.
//
// All arithmetic is in 64-bit integers, checked against overflow, so that
// the text comes back digit for digit.
#include "rinex/crinex.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kinepost {
namespace {

constexpr std::size_t INPUT_BLOCK = std::size_t{1} << 18;
constexpr std::size_t MAX_LINE = std::size_t{1} << 15;
// Decoded text is produced in batches of about this size.
constexpr std::size_t OUTPUT_BATCH = std::size_t{1} << 17;

constexpr int MAX_ORDER = 9;    // a single digit before '&'
constexpr int MAX_TYPES = 999;  // I3 (RINEX 3) / I6 type counts, in practice
constexpr int MAX_SATS = 999;   // I3 satellite count of an epoch line
constexpr int MAX_DIGITS = 18;  // stays below 2^63
constexpr std::size_t LABEL_COLUMN = 60;

constexpr int VALUE_WIDTH = 14;  // F14.3
constexpr int VALUE_DECIMALS = 3;
constexpr int RINEX2_VALUES_PER_LINE = 5;
constexpr std::size_t RINEX2_SATS_PER_LINE = 12;
constexpr std::size_t RINEX2_CLOCK_COLUMN = 68;  // F12.9 in columns 69-80
// Room for one formatted value of any 64-bit magnitude with its flags.
constexpr std::size_t MAX_FIELD_CHARS = 24;

bool has_label(std::string_view line, std::string_view label) {
  return line.size() > LABEL_COLUMN &&
         line.substr(LABEL_COLUMN).find(label) != std::string_view::npos;
}

// An unsigned integer of a fixed-column field with blanks around it; -1
// when the field holds anything else or is blank.
int column_int(std::string_view line, std::size_t col, std::size_t width) {
  if (col >= line.size()) return -1;
  const std::string_view field = line.substr(col, width);
  int value = -1;
  bool digits_done = false;
  for (const char c : field) {
    if (c == ' ') {
      if (value >= 0) digits_done = true;
    } else if (c >= '0' && c <= '9' && !digits_done) {
      value = (value < 0 ? 0 : value * 10) + (c - '0');
    } else {
      return -1;
    }
  }
  return value;
}

// ---------------------------------------------------------------------------
// Lines of the compressed text

class LineInput {
 public:
  enum class Status { line, end, too_long };

  explicit LineInput(ByteSource& source) : source_(source), buffer_(INPUT_BLOCK) {}

  // The next line without its line end ("\n" or "\r\n").
  Status next(std::string_view& line) {
    std::size_t scanned = begin_;
    for (;;) {
      const void* newline = std::memchr(buffer_.data() + scanned, '\n', end_ - scanned);
      if (newline) {
        const std::size_t at =
            static_cast<std::size_t>(static_cast<const char*>(newline) - buffer_.data());
        take(line, at, at + 1);
        return Status::line;
      }
      if (end_ - begin_ >= MAX_LINE) return Status::too_long;
      if (at_end_) {
        if (begin_ == end_) return Status::end;
        take(line, end_, end_);
        return Status::line;
      }
      scanned = end_ - begin_;
      refill();
    }
  }

  long number() const { return number_; }

 private:
  void take(std::string_view& line, std::size_t stop, std::size_t next) {
    std::size_t size = stop - begin_;
    if (size > 0 && buffer_[begin_ + size - 1] == '\r') --size;
    line = std::string_view(buffer_.data() + begin_, size);
    begin_ = next;
    ++number_;
  }

  void refill() {
    const std::size_t rest = end_ - begin_;
    std::memmove(buffer_.data(), buffer_.data() + begin_, rest);
    begin_ = 0;
    const std::size_t wanted = buffer_.size() - rest;
    const std::size_t got = source_.read(buffer_.data() + rest, wanted);
    if (got < wanted) at_end_ = true;
    end_ = rest + got;
  }

  ByteSource& source_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
  long number_ = 0;
};

// ---------------------------------------------------------------------------
// Differences

// One series of arithmetic differences: d[0] the last value, d[k] its k-th
// difference.
struct Series {
  std::array<std::int64_t, MAX_ORDER + 1> d{};
  int order = 0;  // highest difference order of the series
  int known = 0;  // differences known so far, up to order
  bool active = false;
};

// Parses an optionally negative decimal integer of 1 to MAX_DIGITS digits.
bool parse_integer(std::string_view text, std::int64_t& value) {
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > MAX_DIGITS) return false;
  std::int64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  value = negative ? -v : v;
  return true;
}

// Takes one non-empty field ("m&v" or a difference) into a series; null
// when it fits, otherwise why not.
const char* take_field(std::string_view field, Series& s) {
  if (field.size() >= 2 && field[1] == '&') {
    const int order = field[0] - '0';
    if (order < 1 || order > MAX_ORDER) return "bad difference order";
    std::int64_t value = 0;
    if (!parse_integer(field.substr(2), value)) return "bad number";
    s.d[0] = value;
    s.order = order;
    s.known = 0;
    s.active = true;
    return nullptr;
  }
  std::int64_t difference = 0;
  if (!parse_integer(field, difference)) return "bad number";
  if (!s.active) return "difference without its initialisation";
  if (s.known < s.order) ++s.known;
  s.d[static_cast<std::size_t>(s.known)] = difference;
  for (std::size_t k = static_cast<std::size_t>(s.known); k > 0; --k) {
    if (__builtin_add_overflow(s.d[k - 1], s.d[k], &s.d[k - 1])) {
      s.active = false;
      return "value out of range";
    }
  }
  return nullptr;
}

// Applies a text difference to its reference.
void apply_text_difference(std::string& reference, std::string_view difference) {
  if (reference.size() < difference.size()) reference.resize(difference.size(), ' ');
  for (std::size_t i = 0; i < difference.size(); ++i) {
    const char c = difference[i];
    if (c != ' ') reference[i] = c == '&' ? ' ' : c;
  }
}

// "00" to "99".
constexpr std::array<char, 200> TWO_DIGITS = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    t[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// Writes value / 10^decimals right-aligned in width columns (wider when it
// does not fit) and returns the end. Values below one are written with
// "0." or, without leading_zero, with only the point (".000000000", the
// form of the clock offsets).
char* put_fixed(char* out, std::int64_t value, int width, int decimals, bool leading_zero) {
  char digits[32];
  char* const end = digits + sizeof digits;
  char* p = end;
  std::uint64_t magnitude = value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                      : static_cast<std::uint64_t>(value);
  for (int i = 0; i < decimals; ++i) {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  }
  *--p = '.';
  if (magnitude == 0 && leading_zero) *--p = '0';
  while (magnitude >= 100) {
    const std::size_t pair = 2 * static_cast<std::size_t>(magnitude % 100);
    magnitude /= 100;
    *--p = TWO_DIGITS[pair + 1];
    *--p = TWO_DIGITS[pair];
  }
  if (magnitude >= 10) {
    const std::size_t pair = 2 * static_cast<std::size_t>(magnitude);
    *--p = TWO_DIGITS[pair + 1];
    *--p = TWO_DIGITS[pair];
  } else if (magnitude > 0) {
    *--p = static_cast<char>('0' + magnitude);
  }
  if (value < 0) *--p = '-';
  const auto n = static_cast<int>(end - p);
  for (int i = n; i < width; ++i) *out++ = ' ';
  std::memcpy(out, p, static_cast<std::size_t>(n));
  return out + n;
}

char* put_text(char* out, std::string_view text) {
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

char* put_blanks(char* out, std::size_t count) {
  std::memset(out, ' ', count);
  return out + count;
}

char* trim_right(char* begin, char* end) {
  while (end > begin && end[-1] == ' ') --end;
  return end;
}

// ---------------------------------------------------------------------------
// The decoded text, in a buffer that grows and is never cleared byte by byte.

class TextBuffer {
 public:
  // Room for at least count more characters at the end.
  char* room(std::size_t count) {
    if (bytes_.size() - size_ < count) bytes_.resize(std::max(bytes_.size() * 2, size_ + count));
    return bytes_.data() + size_;
  }
  void commit(const char* end) { size_ = static_cast<std::size_t>(end - bytes_.data()); }
  // Appends text as a line; returns where its copy starts (valid until
  // the next call).
  char* append(std::string_view text) {
    char* out = room(text.size() + 1);
    put_text(out, text);
    out[text.size()] = '\n';
    commit(out + text.size() + 1);
    return out;
  }
  std::size_t size() const { return size_; }
  void truncate(std::size_t size) { size_ = std::min(size_, size); }
  const char* data() const { return bytes_.data(); }

 private:
  std::vector<char> bytes_;
  std::size_t size_ = 0;
};

// Where a version keeps the fields of its epoch line (0-based columns).
struct EpochLayout {
  char full_line_mark;       // first character of an epoch line written in full
  std::size_t flag_column;   // epoch flag
  std::size_t count_column;  // I3 number of satellites (or of event lines)
  std::size_t list_column;   // first satellite of the appended list
  int clock_width;
  int clock_decimals;
};

constexpr EpochLayout RINEX2_LAYOUT{'&', 28, 29, 32, 12, 9};
constexpr EpochLayout RINEX3_LAYOUT{'>', 31, 32, 41, 15, 12};

// A satellite of an epoch: its three-character name and the slot of its
// series.
struct EpochSatellite {
  std::array<char, 3> name;
  int slot;
};

// The state kept per satellite from one epoch to the next.
struct SatelliteSlot {
  std::vector<Series> series;  // one per observation type
  std::string flags;           // loss-of-lock and strength characters
};

class CompactRinexDecoder final : public ByteSource {
 public:
  explicit CompactRinexDecoder(std::unique_ptr<ByteSource> inner)
      : inner_(std::move(inner)), in_(*inner_) {}

  std::string damage() const override {
    std::string inner = inner_->damage();
    return inner.empty() ? damage_ : inner;
  }

 protected:
  std::size_t fill(char* out, std::size_t size) override {
    std::size_t given = 0;
    while (given < size) {
      if (out_at_ < out_.size()) {
        const std::size_t n = std::min(size - given, out_.size() - out_at_);
        std::memcpy(out + given, out_.data() + out_at_, n);
        out_at_ += n;
        given += n;
        continue;
      }
      out_.truncate(0);
      out_at_ = 0;
      if (finished_) break;
      decode_batch();
    }
    return given;
  }

 private:
  enum class Stage { first_line, header, body };
  enum class Step { done, end, failed };

  // Decodes header lines or epochs until a batch is full or the data ends.
  void decode_batch() {
    while (!finished_ && out_.size() < OUTPUT_BATCH) {
      const std::size_t start = out_.size();
      const Step step = stage_ == Stage::body ? decode_epoch() : decode_header_line();
      if (step != Step::done) {
        // Damage drops the epoch it is in, and a header it is in entirely
        // (as far as it is still here): a damaged header is no file.
        if (step == Step::failed) out_.truncate(stage_ == Stage::body ? start : 0);
        finished_ = true;
      }
    }
  }

  Step fail(const std::string& reason) {
    if (damage_.empty())
      damage_ = "Compact RINEX line " + std::to_string(in_.number()) + ": " + reason;
    return Step::failed;
  }

  // The next line; at the end of the data, end_step says what that means
  // here (Step::end for a clean end).
  Step next_line(std::string_view& line) {
    switch (in_.next(line)) {
      case LineInput::Status::line: return Step::done;
      case LineInput::Status::too_long: return fail("line too long");
      case LineInput::Status::end: break;
    }
    return Step::end;
  }

  // A line inside an epoch or the header, whose absence is damage (unless
  // the inner source was damaged already: that is the cause then).
  Step next_inner_line(std::string_view& line, const char* where) {
    const Step step = next_line(line);
    if (step != Step::end) return step;
    if (!inner_->damage().empty()) return Step::failed;
    return fail(std::string("data ends within ") + where);
  }

  // ---- header

  Step decode_header_line() {
    std::string_view line;
    const Step step = next_inner_line(line, "the header");
    if (step != Step::done) return step;
    if (stage_ == Stage::first_line) {
      stage_ = Stage::header;
      return read_version(line);
    }
    if (in_.number() == 2 && has_label(line, "CRINEX PROG / DATE")) return Step::done;
    out_.append(line);
    if (const Step s = note_header_line(line); s != Step::done) return s;
    if (has_label(line, "END OF HEADER")) stage_ = Stage::body;
    return Step::done;
  }

  Step read_version(std::string_view line) {
    if (!is_compact_rinex(line)) return fail("no CRINEX VERS / TYPE line");
    const std::string_view field = line.substr(0, std::min<std::size_t>(line.size(), 20));
    const std::size_t first = field.find_first_not_of(' ');
    const std::string_view version = first == std::string_view::npos ? "" : field.substr(first);
    if (version.starts_with("1.")) {
      layout_ = RINEX2_LAYOUT;
    } else if (version.starts_with("3.")) {
      layout_ = RINEX3_LAYOUT;
    } else {
      const std::size_t last = version.find_last_not_of(' ');
      return fail("unsupported Compact RINEX version \"" +
                  std::string(version.substr(0, last == std::string_view::npos ? 0 : last + 1)) +
                  "\"");
    }
    rinex2_ = layout_.full_line_mark == '&';
    return Step::done;
  }

  // Observation type counts, from the header and from the header lines of
  // event records.
  Step note_header_line(std::string_view line) {
    if (rinex2_ && has_label(line, "# / TYPES OF OBSERV")) {
      if (line.substr(0, 6).find_first_not_of(' ') == std::string_view::npos) return Step::done;
      const int count = column_int(line, 0, 6);
      if (count < 0 || count > MAX_TYPES) return fail("bad number of observation types");
      rinex2_types_ = count;
    } else if (!rinex2_ && has_label(line, "SYS / # / OBS TYPES")) {
      if (line.empty() || line[0] == ' ') return Step::done;  // continuation line
      const int count = column_int(line, 3, 3);
      if (count < 0 || count > MAX_TYPES) return fail("bad number of observation types");
      types_[static_cast<unsigned char>(line[0])] = count;
    }
    return Step::done;
  }

  // ---- body

  Step decode_epoch() {
    std::string_view line;
    Step step = next_line(line);
    if (step != Step::done) return step;
    all_blank_ = line.empty();
    if (line.empty() && !have_epoch_) return Step::done;  // blank lines before the first epoch
    if (!line.empty() && line[0] == layout_.full_line_mark) {
      const char flag = layout_.flag_column < line.size() ? line[layout_.flag_column] : ' ';
      if (flag >= '2' && flag <= '5') return copy_event(line);
      epoch_.assign(line);
      if (rinex2_) epoch_[0] = ' ';
      have_epoch_ = true;
      // A full epoch line starts every satellite afresh.
      release_previous();
      clock_.active = false;
    } else {
      if (!have_epoch_) return fail("epoch line difference before the first full epoch line");
      apply_text_difference(epoch_, line);
    }
    const int count = column_int(epoch_, layout_.count_column, 3);
    if (count < 0 || count > MAX_SATS) return fail("bad satellite count in the epoch line");
    const auto satellites = static_cast<std::size_t>(count);
    if (satellites > 0 && epoch_.size() < layout_.list_column + 3 * satellites) {
      return fail("satellite list shorter than its count");
    }

    step = next_epoch_line(line);
    if (step != Step::done) return step;
    bool has_clock = false;
    if (line.empty()) {
      clock_.active = false;
    } else {
      if (const char* error = take_field(line, clock_))
        return fail(std::string(error) + " (clock offset)");
      has_clock = true;
    }
    write_epoch_line(satellites, has_clock);

    match_satellites(satellites);
    for (const EpochSatellite& sat : current_) {
      step = next_epoch_line(line);
      if (step != Step::done) return step;
      step = decode_satellite(sat, line);
      if (step != Step::done) return step;
    }
    previous_.swap(current_);
    return Step::done;
  }

  // A line within an epoch; blank lines alone at the very end of the data
  // are no epoch and end it cleanly.
  Step next_epoch_line(std::string_view& line) {
    const Step step = next_line(line);
    if (step == Step::end && all_blank_) return Step::end;
    if (step == Step::end) {
      if (!inner_->damage().empty()) return Step::failed;
      return fail("data ends within an epoch");
    }
    all_blank_ = all_blank_ && line.empty();
    return step;
  }

  // An event epoch (flags 2-5): the epoch line and the number of header or
  // comment lines it gives, as they are.
  Step copy_event(std::string_view line) {
    char* const copy = out_.append(line);
    if (rinex2_) copy[0] = ' ';  // the '&' of a line in full
    const int count = column_int(line, layout_.count_column, 3);
    for (int i = 0; i < count; ++i) {
      std::string_view record;
      const Step step = next_inner_line(record, "an event record");
      if (step != Step::done) return step;
      out_.append(record);
      if (const Step s = note_header_line(record); s != Step::done) return s;
    }
    return Step::done;
  }

  void write_epoch_line(std::size_t satellites, bool has_clock) {
    const std::string_view epoch(epoch_);
    const std::string_view fields = epoch.substr(0, layout_.list_column);
    const std::string_view list = satellites > 0 ? epoch.substr(layout_.list_column, 3 * satellites)
                                                 : std::string_view();
    char* const line =
        out_.room(fields.size() + list.size() + 2 * MAX_FIELD_CHARS +
                  (satellites / RINEX2_SATS_PER_LINE + 1) * (layout_.list_column + 1));
    char* out = line;
    out = put_text(out, fields);
    if (rinex2_) {
      // Twelve satellites per line, the clock offset after the first twelve,
      // continuation lines blank up to the list.
      const std::size_t first = std::min(list.size(), 3 * RINEX2_SATS_PER_LINE);
      out = put_text(out, list.substr(0, first));
      if (has_clock) {
        out = put_blanks(out, RINEX2_CLOCK_COLUMN - static_cast<std::size_t>(out - line));
        out = put_fixed(out, clock_.d[0], layout_.clock_width, layout_.clock_decimals, false);
      }
      out = trim_right(line, out);
      *out++ = '\n';
      for (std::size_t at = first; at < list.size(); at += 3 * RINEX2_SATS_PER_LINE) {
        out = put_blanks(out, layout_.list_column);
        out = put_text(out, list.substr(at, 3 * RINEX2_SATS_PER_LINE));
        *out++ = '\n';
      }
    } else {
      if (has_clock) {
        out = put_blanks(out, layout_.list_column - fields.size());
        out = put_fixed(out, clock_.d[0], layout_.clock_width, layout_.clock_decimals, false);
      }
      out = trim_right(line, out);
      *out++ = '\n';
    }
    out_.commit(out);
  }

  // ---- satellites

  // Pairs the satellites of the epoch line with those of the epoch before
  // (their series continue); the others get a fresh slot.
  void match_satellites(std::size_t satellites) {
    current_.clear();
    taken_.assign(previous_.size(), 0);
    std::size_t hint = 0;
    for (std::size_t i = 0; i < satellites; ++i) {
      EpochSatellite sat{};
      std::memcpy(sat.name.data(), epoch_.data() + layout_.list_column + 3 * i, 3);
      sat.slot = -1;
      for (std::size_t k = 0; k < previous_.size(); ++k) {
        const std::size_t j = (hint + k) % previous_.size();
        if (!taken_[j] && previous_[j].name == sat.name) {
          sat.slot = previous_[j].slot;
          taken_[j] = 1;
          hint = j + 1;
          break;
        }
      }
      current_.push_back(sat);
    }
    for (std::size_t j = 0; j < previous_.size(); ++j) {
      if (!taken_[j]) free_.push_back(previous_[j].slot);
    }
    previous_.clear();
    for (EpochSatellite& sat : current_) {
      if (sat.slot >= 0) continue;
      if (free_.empty()) {
        free_.push_back(static_cast<int>(slots_.size()));
        slots_.emplace_back();
      }
      sat.slot = free_.back();
      free_.pop_back();
      SatelliteSlot& slot = slots_[static_cast<std::size_t>(sat.slot)];
      for (Series& s : slot.series) s.active = false;
      slot.flags.clear();
    }
  }

  void release_previous() {
    for (const EpochSatellite& sat : previous_) free_.push_back(sat.slot);
    previous_.clear();
  }

  int types_of(const EpochSatellite& sat) const {
    return rinex2_ ? rinex2_types_ : types_[static_cast<unsigned char>(sat.name[0])];
  }

  Step decode_satellite(const EpochSatellite& sat, std::string_view line) {
    const int types = types_of(sat);
    if (types <= 0) return fail("satellite of a system without observation types");
    const auto n = static_cast<std::size_t>(types);
    SatelliteSlot& slot = slots_[static_cast<std::size_t>(sat.slot)];
    if (slot.series.size() != n) slot.series.resize(n);
    present_.assign(n, 0);

    std::size_t at = 0;
    bool line_over = false;
    for (std::size_t j = 0; j < n; ++j) {
      Series& series = slot.series[j];
      if (line_over) {
        series.active = false;
        continue;
      }
      std::size_t stop = at;
      while (stop < line.size() && line[stop] != ' ') ++stop;  // fields are short
      const std::string_view field = line.substr(at, stop - at);
      if (stop == line.size()) {
        line_over = true;
      } else {
        at = stop + 1;
      }
      if (field.empty()) {
        series.active = false;
        continue;
      }
      if (const char* error = take_field(field, series)) return fail(error);
      present_[j] = 1;
    }
    if (!line_over) apply_text_difference(slot.flags, line.substr(at));
    write_observations(sat, slot, n);
    return Step::done;
  }

  void write_observations(const EpochSatellite& sat, const SatelliteSlot& slot, std::size_t n) {
    char* const start = out_.room(3 + n * (MAX_FIELD_CHARS + 1) + 2);
    char* out = start;
    char* line = start;
    if (!rinex2_) {
      std::memcpy(out, sat.name.data(), 3);
      out += 3;
    }
    const std::string& flags = slot.flags;
    for (std::size_t j = 0; j < n; ++j) {
      if (present_[j]) {
        out = put_fixed(out, slot.series[j].d[0], VALUE_WIDTH, VALUE_DECIMALS, true);
      } else {
        out = put_blanks(out, VALUE_WIDTH);
      }
      *out++ = 2 * j < flags.size() ? flags[2 * j] : ' ';
      *out++ = 2 * j + 1 < flags.size() ? flags[2 * j + 1] : ' ';
      if (rinex2_ && (j + 1) % RINEX2_VALUES_PER_LINE == 0 && j + 1 < n) {
        out = trim_right(line, out);
        *out++ = '\n';
        line = out;
      }
    }
    out = trim_right(line, out);
    *out++ = '\n';
    out_.commit(out);
  }

  std::unique_ptr<ByteSource> inner_;
  LineInput in_;
  Stage stage_ = Stage::first_line;
  EpochLayout layout_ = RINEX3_LAYOUT;
  bool rinex2_ = false;
  std::array<int, 256> types_{};  // RINEX 3 types per system letter
  int rinex2_types_ = 0;

  std::string epoch_;  // the epoch line with its satellite list
  bool have_epoch_ = false;
  bool all_blank_ = false;
  Series clock_;
  std::vector<SatelliteSlot> slots_;
  std::vector<int> free_;
  std::vector<EpochSatellite> previous_;
  std::vector<EpochSatellite> current_;
  std::vector<char> taken_;
  std::vector<char> present_;

  TextBuffer out_;
  std::size_t out_at_ = 0;
  bool finished_ = false;
  std::string damage_;
};

}  // namespace

bool is_compact_rinex(std::string_view first_line) {
  return has_label(first_line, "CRINEX VERS") && has_label(first_line, "/ TYPE");
}

std::unique_ptr<ByteSource> compact_rinex_decoded(std::unique_ptr<ByteSource> inner) {
  return std::make_unique<CompactRinexDecoder>(std::move(inner));
}

}  // namespace kinepost
