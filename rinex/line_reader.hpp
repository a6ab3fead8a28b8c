// The line source of the RINEX reader and the helpers that look at one
// line; private to the reader.
//
// Lines are read as a C line buffer of 256 characters reads them: one read
// takes at most 255 characters, through the line end when it comes within
// them, so a longer line is taken as two or more lines. RINEX 3 observation
// lines (all codes of one satellite on one line, 16 columns per code) are
// read whole up to LONG_LINE_CHARS. The file is read in large blocks and the
// lines are walked in place; nothing is allocated per line or per record.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "rinex/decoded_input.hpp"
#include "rinex/fixed_fields.hpp"

namespace kinepost::rinex_detail {

// One read of a line buffer of 256 characters takes at most 255.
inline constexpr int LINE_CHARS = 255;

// The longest line a RINEX 3 body read takes at once: 999 codes of 16
// columns after the satellite field, more than any header can declare.
inline constexpr int LONG_LINE_CHARS = 3 + 16 * 999 + 2;

// Header lines carry their label from this column on.
inline constexpr int LABEL_COLUMN = 60;

// ---------------------------------------------------------------------------
// Line source

// Hands out the lines of one file, read from a stream in large blocks or
// from a text already in memory. Each line is valid until the next call.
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
  bool next(LineText& line) { return take(line, LINE_CHARS); }

  // The next line as RINEX 3 writes them, one satellite's observations of
  // every code on one line: at most LONG_LINE_CHARS characters, through the
  // line end when it comes within them (a longer line is taken as two or
  // more). Returns false at the end of the input.
  bool next_long(LineText& line) { return take(line, LONG_LINE_CHARS); }

 private:
  static constexpr std::size_t BLOCK_CHARS = std::size_t{1} << 20;

  bool take(LineText& line, int limit) {
    if (!at_end_ && end_ - cursor_ <= limit) refill();
    if (cursor_ == end_) return false;
    const std::size_t available = std::min<std::size_t>(static_cast<std::size_t>(end_ - cursor_),
                                                        static_cast<std::size_t>(limit));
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
inline char char_at(LineText line, int col) { return col < line.size ? line.data[col] : '\0'; }

// True when label occurs in the line from column 60 on.
inline bool has_label(LineText line, std::string_view label) {
  if (line.size <= LABEL_COLUMN) return false;
  const std::string_view tail(line.data + LABEL_COLUMN,
                              static_cast<std::size_t>(line.size - LABEL_COLUMN));
  return tail.find(label) != std::string_view::npos;
}

}  // namespace kinepost::rinex_detail
