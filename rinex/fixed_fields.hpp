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

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
inline constexpr double EXACT_POWERS_OF_TEN[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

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
inline bool scan_plain_number(const char*& p, const char* end, double& value, bool d_exponent) {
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
inline bool field_range(LineText line, int pos, int width, const char*& begin, const char*& end) {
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

// ---------------------------------------------------------------------------
// The fields of an observation record, read in their usual shapes at once
//
// An observation file holds one value field (F14.3) per code and satellite
// and one loss-of-lock digit per phase; they are most of the file's bytes.
// The readers below recognise the shapes receivers write, blanks and an
// optional minus sign before the digits, and compute the very value
// field_number gives; any other shape goes to field_number itself.

namespace swar {

inline constexpr std::uint64_t ONES = 0x0101010101010101u;
inline constexpr std::uint64_t HIGH_BITS = ONES * 0x80u;

// Eight characters, the first in the lowest byte (little-endian load).
inline std::uint64_t load8(const char* p) {
  std::uint64_t w = 0;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The high bit of each byte of w that holds a decimal digit '0'-'9'. Each
// byte is compared on its own (its high bit set first, so that no borrow
// crosses into the next byte).
inline std::uint64_t digit_bytes(std::uint64_t w) {
  const std::uint64_t at_least_zero = (w | HIGH_BITS) - ONES * '0';
  const std::uint64_t above_nine = (w | HIGH_BITS) - ONES * ('9' + 1);
  return at_least_zero & ~above_nine & ~w & HIGH_BITS;
}

// The number written by eight decimal digit characters, the most
// significant in the lowest byte: pairs, then quadruples, then the whole,
// by multiplications of the digit bytes (all intermediate sums exact).
inline std::uint64_t eight_digits_value(std::uint64_t w) {
  w -= ONES * '0';
  w = w * 10 + (w >> 8);
  constexpr std::uint64_t MASK = 0x000000FF000000FFu;
  constexpr std::uint64_t MUL1 = 100u + (1000000ull << 32);
  constexpr std::uint64_t MUL2 = 1u + (10000ull << 32);
  return (((w & MASK) * MUL1) + (((w >> 16) & MASK) * MUL2)) >> 32;
}

}  // namespace swar

// The F14.3 field at f[0..13] in the shape "[blanks][-]digits.ddd" with at
// least one digit before the point: sets value to what field_number gives
// for it (mantissa / 10^3, one correctly rounded division of exact
// operands, the sign applied afterwards as there) and returns true. Any
// other shape gives false. All blanks are plain spaces here.
inline bool plain_f14_3(const char* f, double& value) {
  if constexpr (std::endian::native != std::endian::little) {
    return false;
  } else {
    // f[10..13]: the point and three decimals, checked in one word.
    std::uint32_t decimals = 0;
    std::memcpy(&decimals, f + 10, sizeof decimals);
    if ((decimals & 0xFFu) != '.' || (swar::digit_bytes(decimals) & 0x80808000u) != 0x80808000u) {
      return false;
    }
    const std::uint64_t w = swar::load8(f + 2);  // f[2..9]: the last eight places before the point
    const std::uint64_t not_digits = ~swar::digit_bytes(w) & swar::HIGH_BITS;
    std::uint64_t whole = 0;
    bool negative = false;
    if (not_digits == 0) {
      whole = swar::eight_digits_value(w);
      // f[1] and f[0]: more digits, or a sign, or blanks.
      const char c1 = f[1];
      const char c0 = f[0];
      if (is_digit(c1)) {
        whole += static_cast<std::uint64_t>(c1 - '0') * 100000000u;
        if (is_digit(c0)) {
          whole += static_cast<std::uint64_t>(c0 - '0') * 1000000000u;
        } else if (c0 == '-') {
          negative = true;
        } else if (c0 != ' ') {
          return false;
        }
      } else if (c1 == '-') {
        if (c0 != ' ') return false;
        negative = true;
      } else if (c1 != ' ' || c0 != ' ') {
        return false;
      }
    } else {
      // Bytes 0..lead-1 of w hold no digit; they must all be blanks, save a
      // minus sign right before the first digit, and so must f[0], f[1].
      const int lead = (64 - std::countl_zero(not_digits)) / 8;  // 1..8
      if (lead == 8 || f[0] != ' ' || f[1] != ' ') return false;
      const std::uint64_t low = (std::uint64_t{1} << (8 * lead)) - 1;  // the lead bytes
      const std::uint64_t blanks = (swar::ONES * ' ') & low;
      const std::uint64_t before = w & low;
      if (before != blanks) {
        const int sign_shift = 8 * (lead - 1);
        if (before != ((blanks & ~(std::uint64_t{0xFF} << sign_shift)) |
                       (std::uint64_t{'-'} << sign_shift))) {
          return false;
        }
        negative = true;
      }
      whole = swar::eight_digits_value((w & ~low) | ((swar::ONES * '0') & low));
    }
    const std::uint64_t mantissa = whole * 1000u + ((decimals >> 8) & 0xFFu) * 100u +
                                   ((decimals >> 16) & 0xFFu) * 10u + (decimals >> 24) - 111u * '0';
    // A zero mantissa gives +0.0 here as field_number's 0.0 does.
    const double magnitude = static_cast<double>(mantissa) / EXACT_POWERS_OF_TEN[3];
    value = negative ? -magnitude : magnitude;
    return true;
  }
}

// The F14.3 field at f[0..13], with two more characters of the line behind
// it (the loss-of-lock and signal-strength digits, whatever they hold),
// read with 16-byte vector operations (SSE2, which every x86-64 processor
// has): fourteen blanks give 0.0; the shape "[blanks][-]digits.ddd" with at
// least one digit before the point gives mantissa / 10^3 with the sign
// applied afterwards, the value plain_f14_3 and so field_number give. Any
// other shape, and any processor without SSE2, gives false.
//
// The thirteen digit places m0..m12 (ten before the point, three behind;
// blanks and the sign count as zero) are summed by multiply-adds of 16-bit
// lanes: pairs m0m1 m2m3 m4m5 m6m7 m8m9, m10 alone (the point between has
// weight 0) and m11m12, then m0..m3, m4..m7, m8..m10 and m11m12, then
// m0..m7 and m8..m12. Every partial sum is below 10^8, exact in 32 bits.
inline bool vector_f14_3(const char* f, double& value) {
#if defined(__SSE2__)
  const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f));
  const __m128i offset = _mm_sub_epi8(text, _mm_set1_epi8('0'));
  // A digit is a byte whose offset from '0' is at most 9 (unsigned).
  const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(9)), offset);
  const auto digits = static_cast<unsigned>(_mm_movemask_epi8(digit));
  const auto blanks =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(text, _mm_set1_epi8(' '))));
  constexpr unsigned FIELD = 0x3FFFu;    // places 0-13
  constexpr unsigned WHOLE = 0x3FFu;     // places 0-9, before the point
  constexpr unsigned NUMBER = 0x3BFFu;   // places 0-9 and 11-13: all but the point
  constexpr unsigned LAST_WHOLE = 0x200u;
  if (f[10] != '.') {
    if ((blanks & FIELD) != FIELD) return false;
    value = 0.0;  // not observed
    return true;
  }
  // The blanks before the point must be those in front, and not all ten:
  // lead is 0, 1, 3, 7, ... 0x1FF.
  const unsigned lead = blanks & WHOLE;
  if ((lead & ((lead + 1) | LAST_WHOLE)) != 0) return false;
  bool negative = false;
  if ((digits & NUMBER) != (NUMBER & ~lead)) {
    // Only a minus sign right behind the blanks may be no digit (and not
    // where the last digit before the point belongs).
    const unsigned sign = lead + 1;
    if (sign == LAST_WHOLE || (digits & NUMBER) != (NUMBER & ~lead & ~sign) ||
        f[std::countr_zero(sign)] != '-') {
      return false;
    }
    negative = true;
  }
  const __m128i values = _mm_and_si128(offset, digit);
  const __m128i zero = _mm_setzero_si128();
  const __m128i pairs_low =
      _mm_madd_epi16(_mm_unpacklo_epi8(values, zero), _mm_setr_epi16(10, 1, 10, 1, 10, 1, 10, 1));
  const __m128i pairs_high =
      _mm_madd_epi16(_mm_unpackhi_epi8(values, zero), _mm_setr_epi16(10, 1, 0, 1, 10, 1, 0, 0));
  const __m128i fours = _mm_madd_epi16(_mm_packs_epi32(pairs_low, pairs_high),
                                       _mm_setr_epi16(100, 1, 100, 1, 10, 1, 1, 0));
  const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours),
                                        _mm_setr_epi16(10000, 1, 100, 1, 0, 0, 0, 0));
  const auto high = static_cast<std::uint32_t>(_mm_cvtsi128_si32(eights));
  const auto low = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(eights, 4)));
  const std::uint64_t mantissa = std::uint64_t{high} * 100000u + low;
  const double magnitude = static_cast<double>(mantissa) / EXACT_POWERS_OF_TEN[3];
  value = negative ? -magnitude : magnitude;
  return true;
#else
  (void)f;
  (void)value;
  return false;
#endif
}

// An observation value: exactly field_number(line, pos, 14).
inline double field_observation(LineText line, int pos) {
  constexpr int WIDTH = 14;
  if (pos >= 0 && pos <= line.size - (WIDTH + 2)) {
    double value = 0.0;
    if (vector_f14_3(line.data + pos, value)) return value;
  }
  if (pos >= 0 && pos <= line.size - WIDTH) {
    const char* f = line.data + pos;
    if constexpr (std::endian::native == std::endian::little) {
      // Fourteen blanks: a value not observed.
      if (swar::load8(f) == swar::ONES * ' ' && swar::load8(f + WIDTH - 8) == swar::ONES * ' ') {
        return 0.0;
      }
    }
    double value = 0.0;
    if (plain_f14_3(f, value)) return value;
  }
  return field_number(line, pos, WIDTH);
}

// A one-character integer field (a loss-of-lock digit): exactly
// field_int(line, pos, 1).
inline int field_digit(LineText line, int pos) {
  if (pos >= 0 && pos < line.size) {
    const char c = line.data[pos];
    if (is_digit(c)) return c - '0';
    if (c == ' ') return 0;
  }
  return field_int(line, pos, 1);
}

// A two-character integer field (the PRN of an epoch entry): exactly
// field_int(line, pos, 2).
inline int field_two_digits(LineText line, int pos) {
  if (pos >= 0 && pos <= line.size - 2) {
    const char c0 = line.data[pos];
    const char c1 = line.data[pos + 1];
    if (is_digit(c1)) {
      if (c0 == ' ') return c1 - '0';
      if (is_digit(c0)) return (c0 - '0') * 10 + (c1 - '0');
    }
  }
  return field_int(line, pos, 2);
}

// The epoch field of an observation record: five I3 numbers and F11.7
// seconds in 26 columns.
inline constexpr int EPOCH_FIELD_WIDTH = 26;

// The epoch field at f[0..25] in the shape observation files write it,
// " yy mm dd hh mi ss.sssssss" with one- or two-digit numbers: sets the six
// numbers as field_time's scan reads them (integers exactly, the seconds
// as mantissa / 10^7) and returns true. Any other shape gives false.
inline bool plain_observation_epoch(const char* f, CalendarEpoch& epoch) {
  for (int i = 0; i < 5; ++i) {
    const char* n = f + 3 * i;
    if (n[0] != ' ' || !is_digit(n[2])) return false;
    int value = n[2] - '0';
    if (is_digit(n[1])) {
      value += 10 * (n[1] - '0');
    } else if (n[1] != ' ') {
      return false;
    }
    epoch[static_cast<std::size_t>(i)] = static_cast<double>(value);
  }
  const char* s = f + 15;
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

// The epoch "year month day hour minute second" in the field of width
// characters at column pos: exactly parse_fixed_time of the line. Returns
// true and sets out on success, false (out untouched) when fewer than six
// numbers can be read. Two-digit years 80-99 are 1980-1999, 0-79 2000-2079.
inline bool field_time(LineText line, int pos, int width, GnssTime& out) {
  CalendarEpoch epoch{};
  if (width == EPOCH_FIELD_WIDTH && pos >= 0 && pos <= line.size - EPOCH_FIELD_WIDTH &&
      plain_observation_epoch(line.data + pos, epoch)) {
    if (epoch[0] < 100.0) epoch[0] += epoch[0] >= 80.0 ? 1900.0 : 2000.0;
    out = time_from_calendar(epoch);
    return true;
  }
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!field_range(line, pos, width, begin, end)) return false;
  const char* p = begin;
  bool plain = true;
  for (double& value : epoch) {
    while (p < end && is_c_space(*p)) ++p;
    if (p == end) return false;  // only blanks are left: fewer than six numbers
    // Numbers must be separated by white space here; "12-3" and the like
    // are left to the reference reader.
    if (!scan_plain_number(p, end, value, false) ||
        (p < end && !is_c_space(*p) && &value != &epoch[5])) {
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
