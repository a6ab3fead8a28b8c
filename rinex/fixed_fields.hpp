// Fast readers of the fixed-column fields of RINEX 2 lines, private to the
// reader.
//
// RINEX 2 stores every number in a fixed column range (FORTRAN formats
// F14.3, D19.12, I3, ...). The reference readers parse_fixed_number and
// parse_fixed_time (common/gtime.hpp) copy the field and hand it to the C
// library's number conversion; at tens of millions of fields per file that
// copy and conversion dominate the reading time. The functions here give the
// very same results for every field: they take the common shapes directly
// (blanks, an optional sign, digits, a decimal point, an optional E/e/D
// exponent) whenever the exact double can be formed with one correctly
// rounded operation, and hand every other field to the reference readers.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/gtime.hpp"
#include "common/records.hpp"

namespace kinepost::rinex_detail {

// One line as the reader holds it: at most 255 characters, the line end
// ("\n" or "\r\n") included when it fits, and cut at a NUL byte should the
// file contain one (the C string functions of a line buffer stop there).
struct LineText {
  const char* data = nullptr;
  int size = 0;  // characters, 0 to 255
};

// The most characters one field reader copies, as the reference readers.
inline constexpr int MAX_FIELD_CHARS = 255;

// The powers of ten that are exact in IEEE double precision (10^22 is the
// largest: 5^22 < 2^53).
inline constexpr double EXACT_POWERS_OF_TEN[23] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// White space as the C library's number conversion skips it (C locale).
inline bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A character that can never continue a decimal number: anything but a
// digit, a point or a letter (letters may be an exponent, a hexadecimal
// number, "inf" or "nan").
inline bool ends_number(char c) {
  return !(is_digit(c) || c == '.' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
}

// Reads one plain decimal number at p (no white space skipped) whose digits
// form an integer below 2^53 and whose decimal exponent (the written one
// minus the digits behind the point) lies within +-22: then
// mantissa * 10^e, or mantissa / 10^-e, is one correctly rounded IEEE
// operation on exact operands, which is what a correctly rounding
// conversion (strtod) returns (Clinger's fast path). "E"/"e" are taken as
// exponent letters, and "D" too when d_exponent is set (the reference
// number reader turns "D" into "E" first; its epoch reader does not).
// Returns false, with p unchanged, whenever the text is anything else or
// the character behind the number could continue it; the caller then asks
// the reference reader. On success p points behind the number.
inline bool scan_plain_number(const char*& p, const char* end, double& value,
                              bool d_exponent) {
  const char* c = p;
  bool negative = false;
  if (c < end && (*c == '-' || *c == '+')) {
    negative = *c == '-';
    ++c;
  }
  std::uint64_t mantissa = 0;
  int digits = 0;       // digits taken into the mantissa, leading zeros included
  int after_point = 0;  // of which behind the decimal point
  while (c < end && is_digit(*c)) {
    if (++digits > 19) return false;  // the mantissa would overflow 64 bits
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(*c - '0');
    ++c;
  }
  if (c < end && *c == '.') {
    ++c;
    while (c < end && is_digit(*c)) {
      if (++digits > 19) return false;
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(*c - '0');
      ++after_point;
      ++c;
    }
  }
  if (digits == 0) return false;  // ".", "-", "inf", ...: the reference decides
  int exponent = 0;
  if (c < end && (*c == 'E' || *c == 'e' || (d_exponent && *c == 'D'))) {
    ++c;
    bool exponent_negative = false;
    if (c < end && (*c == '-' || *c == '+')) {
      exponent_negative = *c == '-';
      ++c;
    }
    if (c == end || !is_digit(*c)) return false;  // "1.5E", "1.5E+": unusual
    while (c < end && is_digit(*c)) {
      if (exponent < 100000) exponent = exponent * 10 + (*c - '0');
      ++c;
    }
    if (exponent_negative) exponent = -exponent;
  }
  if (c < end && !ends_number(*c)) return false;
  double magnitude = 0.0;
  if (mantissa != 0) {
    if (mantissa > (std::uint64_t{1} << 53)) return false;
    const int scale = exponent - after_point;
    if (scale < -22 || scale > 22) return false;
    const double m = static_cast<double>(mantissa);
    magnitude = scale < 0 ? m / EXACT_POWERS_OF_TEN[-scale] : m * EXACT_POWERS_OF_TEN[scale];
  }
  value = negative ? -magnitude : magnitude;
  p = c;
  return true;
}

// The field of width characters at column pos of a line, as the reference
// readers copy it: nothing when pos lies before the line, beyond its end or
// beyond column 255, else at most width (and at most 255) characters,
// stopping at the end of the line. Returns false when there is no field.
inline bool field_range(LineText line, int pos, int width, const char*& begin,
                        const char*& end) {
  if (pos < 0 || pos > MAX_FIELD_CHARS || pos > line.size) return false;
  int count = width < MAX_FIELD_CHARS ? width : MAX_FIELD_CHARS;
  if (count < 0) count = 0;
  if (count > line.size - pos) count = line.size - pos;
  begin = line.data + pos;
  end = begin + count;
  return true;
}

// Copies [begin, end) (at most 255 characters) into a terminated buffer for
// the reference readers.
struct FieldCopy {
  char text[MAX_FIELD_CHARS + 1];
  FieldCopy(const char* begin, const char* end) {
    const std::size_t n = static_cast<std::size_t>(end - begin);
    std::memcpy(text, begin, n);
    text[n] = '\0';
  }
  int size() const { return static_cast<int>(std::strlen(text)); }
};

// The number in the field of width characters at column pos (0-based) of a
// line: exactly parse_fixed_number of the line, that is 0.0 for a blank,
// missing or unreadable field, else the longest number at the field's start
// after white space, with "D" accepted as exponent letter.
inline double field_number(LineText line, int pos, int width) {
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!field_range(line, pos, width, begin, end)) return 0.0;
  const char* p = begin;
  while (p < end && is_c_space(*p)) ++p;
  if (p == end) return 0.0;
  double value = 0.0;
  if (scan_plain_number(p, end, value, true)) return value;
  const FieldCopy copy(begin, end);
  return parse_fixed_number(copy.text, 0, copy.size());
}

// A number converted to an integer, truncated toward zero. The value comes
// from outside input and a conversion of a value that int cannot hold is
// undefined behaviour in C++, so NaN gives 0 and larger magnitudes saturate
// at the limits of int.
inline int truncate_to_int(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int>::max())) {
    return std::numeric_limits<int>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<int>::min())) {
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(value);
}

// The field at column pos, width characters, as an integer (truncated
// toward zero, saturated; see truncate_to_int).
inline int field_int(LineText line, int pos, int width) {
  return truncate_to_int(field_number(line, pos, width));
}

// The epoch "year month day hour minute second" in the field of width
// characters at column pos: exactly parse_fixed_time of the line. Returns
// true and sets out on success, false (out untouched) when fewer than six
// numbers can be read. Two-digit years 80-99 are 1980-1999, 0-79 2000-2079.
inline bool field_time(LineText line, int pos, int width, GnssTime& out) {
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!field_range(line, pos, width, begin, end)) return false;
  CalendarEpoch epoch{};
  const char* p = begin;
  bool plain = true;
  for (double& value : epoch) {
    while (p < end && is_c_space(*p)) ++p;
    if (p == end) return false;  // only blanks are left: fewer than six numbers
    // Numbers must be separated by white space here; "12-3" and the like
    // are left to the reference reader.
    if (!scan_plain_number(p, end, value, false) || (p < end && !is_c_space(*p) && &value != &epoch[5])) {
      plain = false;
      break;
    }
  }
  if (!plain) {
    const FieldCopy copy(begin, end);
    return parse_fixed_time(copy.text, 0, copy.size(), out) == 0;
  }
  if (epoch[0] < 100.0) epoch[0] += epoch[0] >= 80.0 ? 1900.0 : 2000.0;
  out = time_from_calendar(epoch);
  return true;
}

}  // namespace kinepost::rinex_detail
