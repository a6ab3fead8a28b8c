// The solution file: header lines and one line per solution in the
// latitude/longitude/height, ECEF X/Y/Z or NMEA-0183 GGA form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/records.hpp"

namespace kinepost {

// How many solutions a run wrote, and how many of them with fixed
// ambiguities (quality 1).
struct SolutionTally {
  long long written = 0;
  long long fixed = 0;
};

// The open output stream of a run and the run's options; every writer reads
// both from here. tally, when set, counts every solution written.
struct OutputContext {
  std::FILE* stream = nullptr;
  ProcOptions options;
  SolutionTally* tally = nullptr;
};

OutputContext set_output_context(std::FILE* stream, const ProcOptions& options);

// Header lines ("%" first); ts / te are the first and last observation times.
void write_header(const OutputContext& context, const std::vector<std::string>& input_paths,
                  const GnssTime& ts, const GnssTime& te);

// The text of one solution line, built field by field and written with one
// fwrite. The numeric conversions give exactly the bytes of the printf
// conversions of the same name in the C locale (the locale the front ends
// set), without going through printf's multi-precision path for every field:
//   append_fixed(v, w, p)       "%w.pf"   (w < 0: "%-|w|.pf"; p < 0: as "%w.6f")
//   append_fixed(v, w, p, true) "%0w.pf"
//   append_int(i, w)            "%wd",    append_int(i, w, true) "%0wd"
// Non-finite values read "nan", "-nan", "inf" or "-inf" as glibc prints them,
// blank-padded even with the zero flag. The text lives in a stack buffer and
// moves to the heap only when a line outgrows it (wide separators, huge
// magnitudes or decimals), so no input can overrun it.
class LineText {
 public:
  LineText() = default;
  LineText(const LineText&) = delete;
  LineText& operator=(const LineText&) = delete;

  void append(std::string_view text) {
    if (text.size() == 1) {
      append(text.front());  // a separator, as a rule
    } else if (!text.empty()) {
      std::memcpy(extend(text.size()), text.data(), text.size());
    }
  }
  void append(char c) { *extend(1) = c; }
  void append_fixed(double value, int width, int precision, bool zero_pad = false);
  void append_int(int value, int width, bool zero_pad = false);

  std::string_view view() const { return {data_, size_}; }
  // Writes the whole text to stream with one fwrite.
  void write(std::FILE* stream) const;

 private:
  // Room for count more characters at the end; returns where they go.
  char* extend(std::size_t count) {
    if (count > capacity_ - size_) grow(count);
    char* place = data_ + size_;
    size_ += count;
    return place;
  }
  // Moves the text to a heap buffer with room for count more characters.
  void grow(std::size_t count);
  void append_padded(std::string_view body, int width, bool zero_pad);
  // The text of a number written at text + BLANK_ROOM (text holds
  // BLANK_ROOM blanks before it), in a field of width.
  void append_number(char* text, std::size_t length, int width, bool zero_pad);

  static constexpr std::size_t BLANK_ROOM = 32;

  static constexpr std::size_t LOCAL_CAPACITY = 512;
  std::array<char, LOCAL_CAPACITY> local_;  // written before read; left uninitialised
  std::string heap_;
  char* data_ = local_.data();
  std::size_t size_ = 0;
  std::size_t capacity_ = LOCAL_CAPACITY;
};

// One solution line (or GGA sentence) in the context's form, counted in the
// context's tally.
void write_solution(const OutputContext& context, const Solution& solution);

// The line writers take the time column as a view so that the per-epoch path
// formats it into a stack buffer without touching the heap.
void write_solution_llh(std::FILE* stream, const ProcOptions& options, std::string_view time_text,
                        const PositionEstimate& estimate, int status, int satellite_count);
void write_solution_xyz(std::FILE* stream, const ProcOptions& options, std::string_view time_text,
                        const PositionEstimate& estimate, int status, int satellite_count);
// The talker is "GP" for GPS-only solutions and "GN" for those of several
// systems (NMEA 0183).
void write_solution_gga(std::FILE* stream, const GnssTime& time, const PositionEstimate& estimate,
                        int status, int satellite_count, const char* talker = "GP");

// The letters of the systems of a ProcOptions::systems mask, comma-separated
// in the order of GnssSystem ("G,E,C").
std::string system_list_text(int systems);

// degrees (floored), minutes, seconds of an angle in degrees.
std::array<double, 3> degrees_to_dms(double degrees);

// degrees_to_dms made ready for printing the seconds with seconds_decimals
// decimals: seconds that would print as 60 become 0 and carry into the
// minutes, and 60 minutes into the degrees, so that no field shows 60.
std::array<double, 3> degrees_to_dms_for_print(double degrees, int seconds_decimals);

// The time column of a solution line ("%*.*f" seconds of the GPS week, or the
// calendar text with time_decimals decimals) of a time already on the scale
// to print, written into buffer as snprintf does: returns the length of the
// whole text, which is complete only when that length is below size.
int format_time_column(const GnssTime& time, const ProcOptions& options, char* buffer,
                       std::size_t size);

}  // namespace kinepost
