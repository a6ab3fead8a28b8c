// The reader's fast field readers against the reference readers
// parse_fixed_number and parse_fixed_time: bit-identical results on tricky
// strings, on random strings, and on every field of real files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/gtime.hpp"
#include "rinex/fixed_fields.hpp"
#include "support/data_dir.hpp"

namespace kinepost {
namespace {

using rinex_detail::field_digit;
using rinex_detail::field_number;
using rinex_detail::field_observation;
using rinex_detail::field_time;
using rinex_detail::field_two_digits;
using rinex_detail::LineText;

// Comparing the bytes keeps 0.0 and -0.0 apart, which == would call equal, so a reader that loses
// the sign of "-0.000" is caught. The second half accepts two NaNs whatever their sign and payload
// bits, because those carry no value read from the field.
bool same_double(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// The text with control characters escaped, for failure messages.
std::string shown(const std::string& s) {
  // Only these three control characters are escaped; other bytes, such as "\v" or "\xff", go into
  // the message as they are.
  std::string out;
  for (const char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

// The result points into line and does not own the text, so line must outlive it. The length is
// taken with strlen because the reference readers get the bare c_str(): both sides then end at the
// same terminating zero.
LineText view(const std::string& line) {
  return LineText{line.c_str(), static_cast<int>(std::strlen(line.c_str()))};
}

// Compares both readers on one field, and at the widths of the observation
// value, loss-of-lock and PRN fields their readers too; returns false (with
// a failure) on a difference.
bool same_number(const std::string& line, int pos, int width) {
  const double fast = field_number(view(line), pos, width);
  const double ref = parse_fixed_number(line.c_str(), pos, width);
  EXPECT_TRUE(same_double(fast, ref)) << "\"" << shown(line) << "\" pos " << pos << " width "
                                      << width << ": " << fast << " vs " << ref;
  bool same = same_double(fast, ref);
  if (width == 14) {
    // This reader takes no width, as 14 is built into it, so it can be held against ref only when
    // the caller asked for 14 columns.
    const double value = field_observation(view(line), pos);
    EXPECT_TRUE(same_double(value, ref))
        << "observation \"" << shown(line) << "\" pos " << pos << ": " << value << " vs " << ref;
    same = same && same_double(value, ref);
  } else if (width == 1 || width == 2) {
    const int value = width == 1 ? field_digit(view(line), pos) : field_two_digits(view(line), pos);
    // The one- and two-column readers return int, so the reference double is first brought to int
    // by truncate_to_int and the two ints are compared.
    const int want = rinex_detail::truncate_to_int(ref);
    EXPECT_EQ(value, want) << "width " << width << " \"" << shown(line) << "\" pos " << pos;
    same = same && value == want;
  }
  return same;
}

bool same_time(const std::string& line, int pos, int width) {
  // Both results start from the same impossible time. If both readers refuse the field and leave
  // the output alone, the values still agree; if one of them writes to it before refusing, the
  // difference shows.
  GnssTime fast{-1, -1.0};
  GnssTime ref{-1, -1.0};
  const bool fast_ok = field_time(view(line), pos, width, fast);
  const bool ref_ok = parse_fixed_time(line.c_str(), pos, width, ref) == 0;
  const bool same = fast_ok == ref_ok && fast.seconds == ref.seconds &&
                    same_double(fast.fraction, ref.fraction);
  EXPECT_TRUE(same) << "\"" << shown(line) << "\" pos " << pos << " width " << width << ": "
                    << fast_ok << " " << fast.seconds << "+" << fast.fraction << " vs " << ref_ok
                    << " " << ref.seconds << "+" << ref.fraction;
  return same;
}

// Lines as the reader takes them: at most 255 characters, through "\n".
std::vector<std::string> reader_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < text.size()) {
    // The limit is at least 1 inside the loop, so every pass moves on, and the pieces joined
    // together give the text again.
    const std::size_t limit = std::min<std::size_t>(255, text.size() - i);
    const std::size_t nl = text.find('\n', i);
    // A newline at offset 254 still fits and ends a piece of 255 characters. At offset 255 it does
    // not: the piece stops at the limit and the next one is "\n" alone. A run of 300 characters
    // without a newline gives pieces of 255 and 45.
    const std::size_t n = (nl != std::string::npos && nl - i < limit) ? nl - i + 1 : limit;
    lines.push_back(text.substr(i, n));
    i += n;
  }
  return lines;
}

// The entries press on the places where number readers tend to part: Fortran D exponents,
// exponents without digits, hexadecimal, infinities and NaN, blanks inside a number, and text
// running on behind it. 9007199254740992 is 2^53, and the odd number after it has no exact double,
// so rounding decides; 1e22 is the last power of ten a double holds exactly. "\xff" and "12" are
// separate literals because a hex escape would otherwise swallow the digits.
const std::vector<std::string> TRICKY_NUMBERS = {
    "",
    " ",
    "\t\r\n",
    "  0.123D+02",
    "  0.123d+02",
    "0.123E+02",
    "0.123e-02",
    "1e",
    "1e+",
    "1E-",
    "1.5E",
    "-0.000",
    "+.5",
    ".",
    "-",
    "+",
    "-.",
    "0x1A",
    "0X1p3",
    "inf",
    "-infinity",
    "nan",
    "NAN(123)",
    "1.2.3",
    "12-3",
    "1,5",
    "12G",
    "3G05",
    "99999999999999999999",
    "1234567890123456789",
    "12345678901234567890",
    "9007199254740992",
    "9007199254740993",
    "9007199254740995",
    "1e22",
    "1e23",
    "1.7976931348623157e308",
    "1e309",
    "4.9e-324",
    "2.2250738585072014e-308",
    "1D-300",
    "123456789012.345",
    "-20513506.842 8",
    "  .394901260734D-03",
    "-.123456789012D-03",
    "0.000000000000D+00",
    "   21014764.059    ",
    " \v\f5",
    "5\r\n",
    "--5",
    "+-5",
    "1e0005",
    "1e+00022",
    "0.0000000001",
    "0.00000000000000000001",
    "000000000000000000000012",
    "1.5e-22",
    "1.5e-23",
    "123.456e20",
    "\xff"
    "12",
    "12\xff",
    "1_000",
    " 6\n",
    "  9G 1",
    "1.e5",
    ".e5",
    "1.5D 3",
    "1.5DE3",
    "7D",
    "-0",
    "+0.0e-999",
    "00.00100",
    "1e-99999999999",
};

TEST(FastFieldReaders, TrickyNumbersMatchTheReference) {
  for (const std::string& s : TRICKY_NUMBERS) {
    // Positions -1 and 300 lie outside every string, and widths -1 and 0 leave nothing to read.
    for (int pos : {-1, 0, 1, 2, 3, 300}) {
      // Narrow widths also cut numbers in the middle: "1e22" at position 0 and width 3 is the
      // field "1e2". The return value is not needed here, since same_number reports a difference
      // itself.
      for (int width : {-1, 0, 1, 2, 3, 5, 8, 11, 14, 19, 26, 40, 300}) same_number(s, pos, width);
    }
  }
}

TEST(FastFieldReaders, TrickyEpochsMatchTheReference) {
  // Besides proper epochs, the list has two-digit years on both sides of the 79/80 change of
  // century, seconds of 60, missing or unfinished seconds, years that are no plain integers,
  // numbers that touch, and header or navigation lines that are not observation epochs at all.
  const std::vector<std::string> epochs = {
      " 07  3 20  8 47  0.0000000",
      " 80  1  6  0  0  0.0000000",
      " 79 12 31 23 59 59.9999999",
      " 99  1  1  0  0  0.0",
      " 10  3  5  0  0 0 .0000000",
      " 10  3  5  0  0 60.0000000",
      " 10  3  5  0  0",
      " 10  3  5  0  0 ",
      "12-3-4 5 6 7",
      "-5 1 1 0 0 0",
      "99.5 1 1 0 0 0",
      "100 1 1 0 0 0",
      "1e2 1 1 0 0 0",
      "0x10 1 1 0 0 0",
      "nan 1 1 0 0 0",
      "1 1 1 0 0 inf",
      "06  4 12  0  0  0.0000000  0  9G 1",
      " 06  4 12000.0000000  0  9G 1G 5G11",
      "     2.11           OBSERVATION DATA",
      "  2006     4    12     0     0    0.0000000     GPS",
      " 05  3 24 13 10 36.0000000  0  4G12G09G06E11",
      "LATN  40 07 04.59551   LON",
      " 1 01  9  4  9 59 44.0  .394901260734D-03",
      "13 01  9  4  9 59 44.0 -.481214374304D-05",
      " 2005 1e300 1 0 0 0",
      " 1 2 3 4 5 -0.5",
      " 1 2 3 4 5 6.",
      " 1 2 3 4 5 6G",
      " 1 2 3 4 5 6-",
      " 1 2 3 4 5 6e",
      "1 2 3 4 5 6\r\n",
      "",
      " ",
  };
  for (const std::string& s : epochs) {
    for (int pos : {0, 1, 3, 40}) {
      for (int width : {0, 5, 17, 26, 60, 300}) same_time(s, pos, width);
    }
  }
}

// Random strings over the characters that matter to a number conversion.
TEST(FastFieldReaders, RandomStringsMatchTheReference) {
  // The fixed seed repeats the same run with a given standard library. The distributions may map
  // the engine's numbers differently in another library, so the strings there can differ.
  std::mt19937 random(20240521);
  // Repeats act as weights: 31 of the 59 characters are digits, so many strings come close to
  // being numbers instead of failing at the first character.
  const std::string alphabet = "   0123456789012345678901234567890.....++--eEEdDDxXinfaN\t\r\n";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 30);
  int failures = 0;
  // The cap is tested between strings, so a broken reader stops the test after some twenty
  // messages instead of flooding the log.
  for (int i = 0; i < 200000 && failures < 20; ++i) {
    std::string s;
    // A length of 0 is possible, and a string may end before column 2, where the second check
    // starts.
    for (int n = length(random); n > 0; --n) s += alphabet[pick(random)];
    if (!same_number(s, 0, 14)) ++failures;
    if (!same_number(s, 2, 19)) ++failures;
    if (!same_time(s, 0, 26)) ++failures;
  }
}

// Random fields near the shapes the direct readers take: F14.3 values
// (blanks, a sign, digits, the point at column 10, three decimals) and
// observation epochs, each with a few characters changed at random.
TEST(FastFieldReaders, RandomObservationShapesMatchTheReference) {
  std::mt19937 random(7321);
  const std::string odd = " 0123456789-+.eED\t";
  std::uniform_int_distribution<std::size_t> pick_odd(0, odd.size() - 1);
  auto digit = [&] { return static_cast<char>('0' + random() % 10); };
  // Up to three tries, each changing one character with a chance of one in three, leave about six
  // strings in ten untouched, so clean shapes are tested as well. The string must not be empty,
  // because its size is the divisor.
  auto mutate = [&](std::string& s) {
    for (int n = static_cast<int>(random() % 4); n > 0; --n) {
      if (random() % 3 == 0) s[random() % s.size()] = odd[pick_odd(random)];
    }
  };
  int failures = 0;
  for (int i = 0; i < 200000 && failures < 20; ++i) {
    // A value: digits before the point, a sign or not, blanks in front.
    const int whole = static_cast<int>(random() % 11);
    std::string value(14, ' ');
    // Digits are laid leftwards from column 9, next to the point. With whole = 3 they fill columns
    // 9, 8 and 7, and a sign goes to column 6; with whole = 10 they reach column 0 and leave no
    // room for a sign, hence the test below.
    for (int k = 0; k < whole; ++k) value[static_cast<std::size_t>(9 - k)] = digit();
    if (random() % 3 == 0 && whole < 10)
      value[static_cast<std::size_t>(9 - whole)] = random() % 2 ? '-' : '+';
    value[10] = '.';
    for (int k = 11; k < 14; ++k) value[static_cast<std::size_t>(k)] = digit();
    // An all-blank field is how RINEX writes a missing observation.
    if (random() % 20 == 0) value.assign(14, ' ');
    mutate(value);
    // The first value takes columns 0 to 13, the two digits 14 and 15, the second value 16 to 29
    // and the newline 30, which gives the positions checked below.
    std::string line = value + digit() + digit() + value + "\n";
    // The new length is 0 to 30, so a cut line loses at least its newline and may end inside
    // either value or be empty.
    if (random() % 8 == 0) line.resize(random() % line.size());
    if (!same_number(line, 0, 14) || !same_number(line, 16, 14) || !same_number(line, 14, 1) ||
        !same_number(line, 1, 2)) {
      ++failures;
    }
    // An epoch: " yy mm dd hh mi ss.sssssss" with one- or two-digit numbers.
    char epoch[40];
    // The ranges run past valid dates on purpose: month and day may be 0, the hour 24, the minute
    // 60 and the seconds up to 60.9999999. The text is 32 characters long, the epoch itself being
    // the first 26.
    std::snprintf(epoch, sizeof epoch, " %2d %2d %2d %2d %2d %10.7f  0 12",
                  static_cast<int>(random() % 100), static_cast<int>(random() % 13),
                  static_cast<int>(random() % 32), static_cast<int>(random() % 25),
                  static_cast<int>(random() % 61), static_cast<double>(random() % 610000000) / 1e7);
    std::string e = epoch;
    // Changing comes before cutting, as the cut may leave an empty string, which mutate cannot
    // take.
    if (random() % 2) mutate(e);
    if (random() % 8 == 0) e.resize(random() % e.size());
    // Start 1 shifts the window by one column, and width 25 drops the last decimal of the seconds.
    if (!same_time(e, 0, 26) || !same_time(e, 1, 26) || !same_time(e, 0, 25)) ++failures;
  }
}

// RINEX 3 satellite lines: value fields at columns 3 + 16 k with any two
// characters behind each (the flag columns, which the vector reader loads
// with the field but must not read), in every shape near F14.3 a writer or
// a damaged file gives. Each value matches the reference; where the vector
// reader takes a field, its value does too, and it takes every shape
// "[blanks][-]digits.ddd".
TEST(FastFieldReaders, ValuesBeforeAnyFlagCharactersMatchTheReference) {
  std::mt19937 random(16031);
  const std::string flags = " 0123456789-+.eE\t\r\n!#()*/:;<>?@GSxz~";
  const std::string odd = " 0123456789-+.\t!#()";
  auto digit = [&] { return static_cast<char>('0' + random() % 10); };
  int failures = 0;
  int plain_taken = 0;
  for (int i = 0; i < 100000 && failures < 20; ++i) {
    std::string line = "G01";
    std::vector<bool> plain;
    for (int k = 0; k < 4; ++k) {
      // At least one digit stands before the point, so an untouched value has the shape the vector
      // reader is expected to take.
      const int whole = 1 + static_cast<int>(random() % 10);
      std::string value(14, ' ');
      for (int d = 0; d < whole; ++d) value[static_cast<std::size_t>(9 - d)] = digit();
      if (random() % 4 == 0 && whole < 10) value[static_cast<std::size_t>(9 - whole)] = '-';
      value[10] = '.';
      for (int d = 11; d < 14; ++d) value[static_cast<std::size_t>(d)] = digit();
      // An all-blank field still counts as plain, so the vector reader must take it too. A field
      // with a replaced character does not, even where the new character happens to equal the old
      // one.
      bool is_plain = true;
      if (random() % 10 == 0) value.assign(14, ' ');
      if (random() % 3 == 0) {
        value[random() % 14] = odd[random() % odd.size()];
        is_plain = false;
      }
      plain.push_back(is_plain);
      line += value;
      line += flags[random() % flags.size()];
      line += flags[random() % flags.size()];
    }
    // A full line has 3 + 4 * 16 = 67 characters; a cut one keeps 0 to 66.
    if (random() % 4 == 0) line.resize(random() % line.size());
    for (int k = 0; k < 4; ++k) {
      const int pos = 3 + 16 * k;
      if (!same_number(line, pos, 14)) ++failures;
      // The vector reader loads 16 characters at once, so it may be called only where all of them
      // lie in the line. In a line cut to 60, the field at 35 ends at 51 and is tried, while the
      // one at 51 would need 67 and is left out. The scalar readers above are still checked on
      // such cut fields.
      if (pos + 16 > static_cast<int>(line.size())) continue;
      double value = 0.0;
      const bool taken = rinex_detail::vector_f14_3(line.c_str() + pos, value);
      const double ref = parse_fixed_number(line.c_str(), pos, 14);
      // Refusing a field is allowed; taking it and giving another value than the reference is not.
      if (taken && !same_double(value, ref)) {
        ADD_FAILURE() << "vector reader \"" << shown(line.substr(pos, 16)) << "\": " << value
                      << " vs " << ref;
        ++failures;
      }
#if defined(__SSE2__)
      // Only builds with SSE2 demand that plain fields are taken; elsewhere a refusal counts as no
      // failure.
      if (plain[static_cast<std::size_t>(k)]) {
        EXPECT_TRUE(taken) << "\"" << shown(line.substr(pos, 16)) << "\"";
        ++plain_taken;
      }
#endif
    }
  }
#if defined(__SSE2__)
  // About 224000 plain fields are expected: two thirds of four fields per line, less those lost to
  // cutting. The bound guards against a run in which the demand above was hardly ever made.
  EXPECT_GT(plain_taken, 100000);
#endif
}

// Every field position the reader uses, and every position and width on the
// first lines, of files of different writers and number styles.
TEST(FastFieldReaders, EveryFieldOfRealFilesMatchesTheReference) {
  const char* files[] = {
      "A1_aalborg_8m_2001247/site247j.01o",
      "A1_aalborg_8m_2001247/site247j.01n",
      "B1_ebre_bell_115km_2002030/brdc0300.02n",
      "C7_bahr_2004162_1h_nav/bahr1620.04o",
      "D1_hostile_rinex2/mixed211.05o",
      "D1_hostile_rinex2/pta.96o",
      "D1_hostile_rinex2/AJAC3550.21O",
      "D1_hostile_rinex2/badtime.10o",
      "D2_gpstk_rinex2_parser_fixtures/test_input_rinex2_obs_BadLineSize.06o",
      "D1_hostile_rinex2/ijmu3650.21n",
  };
  int checked_files = 0;
  for (const char* relative : files) {
    const auto path = testing::data_file(relative);
    // Files that are absent are passed over one by one; the test is skipped only when none is
    // found.
    if (!path) continue;
    ++checked_files;
    // Binary mode keeps "\r\n" line ends as they are in the file.
    std::ifstream in(*path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    const std::vector<std::string> lines = reader_lines(s.str());
    int failures = 0;
    for (std::size_t n = 0; n < lines.size() && failures < 20; ++n) {
      const std::string& line = lines[n];
      // The same columns are read from every line, whatever its kind, so header text and
      // navigation records also pass through the observation and epoch positions.
      bool ok = same_time(line, 0, 26) && same_time(line, 3, 17) && same_number(line, 0, 6) &&
                same_number(line, 29, 3) && same_number(line, 0, 2);
      for (int j = 0; j < 5; ++j) {
        // The call stands before "&& ok" so that it runs even after an earlier difference and
        // every field of the line gets its own message.
        ok = same_number(line, 16 * j, 14) && ok;
        ok = same_number(line, 16 * j + 14, 1) && ok;
      }
      // Twelve two-digit satellite numbers, from column 33 to column 66, each with its system
      // letter in the column before.
      for (int k = 0; k < 12; ++k) ok = same_number(line, 33 + 3 * k, 2) && ok;
      for (int i = 0; i < 4; ++i) {
        ok = same_number(line, 3 + 12 * i, 11) && ok;
        ok = same_number(line, 3 + 19 * i, 19) && ok;
      }
      if (n < 400) {
        // The last position is the end of the line, where the field is empty. A line of 81
        // characters, newline included, takes 82 positions times 8 widths, 656 comparisons, which
        // is why only the first 400 lines of a file get this.
        for (int pos = 0; pos <= static_cast<int>(line.size()); ++pos) {
          for (int width : {1, 2, 3, 6, 11, 14, 17, 19}) ok = same_number(line, pos, width) && ok;
        }
      }
      if (!ok) ++failures;
    }
  }
  if (checked_files == 0) GTEST_SKIP() << "receiver data not found (set KINEPOST_DATA_DIR)";
}

}  // namespace
}  // namespace kinepost
