// Tests of the GPS time conversions, the leap seconds and the fixed-column
// readers.
#include "common/gtime.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kinepost {
namespace {

// ---------------------------------------------------------------------------
// Calendar, GPS week and back.

struct EpochCase {
  const char* name;
  CalendarEpoch calendar;
  std::int64_t seconds;  // since 1970-01-01, from published Unix times
  double fraction;
  int week;
  double seconds_of_week;
};

class EpochConversions : public ::testing::TestWithParam<EpochCase> {};

TEST_P(EpochConversions, CalendarWeekAndBackAgree) {
  const EpochCase& c = GetParam();
  const GnssTime t = time_from_calendar(c.calendar);
  EXPECT_EQ(t.seconds, c.seconds);
  EXPECT_EQ(t.fraction, c.fraction);

  int week = -12345;
  EXPECT_EQ(time_to_gps_week(t, week), c.seconds_of_week);
  EXPECT_EQ(week, c.week);

  const GnssTime from_week = time_from_gps_week(c.week, c.seconds_of_week);
  EXPECT_EQ(from_week.seconds, c.seconds);
  EXPECT_EQ(from_week.fraction, c.fraction);

  CalendarEpoch back{};
  time_to_calendar(t, back);
  EXPECT_EQ(back, c.calendar);
}

INSTANTIATE_TEST_SUITE_P(
    Epochs, EpochConversions,
    ::testing::Values(
        EpochCase{"gps_origin", {1980, 1, 6, 0, 0, 0}, 315964800, 0.0, 0, 0.0},
        EpochCase{"rinex_sample", {2007, 3, 20, 8, 47, 0}, 1174380420, 0.0, 1419, 204420.0},
        EpochCase{"week_1356", {2006, 1, 1, 0, 0, 0}, 1136073600, 0.0, 1356, 0.0},
        EpochCase{"fraction", {2007, 3, 20, 8, 47, 12.75}, 1174380432, 0.75, 1419, 204432.75},
        // Before the origin the week truncates toward zero and the seconds
        // of week go negative.
        EpochCase{"day_before_origin", {1980, 1, 5, 0, 0, 0}, 315878400, 0.0, 0, -86400.0},
        EpochCase{"negative_second", {1980, 1, 6, 0, 0, -0.5}, 315964800, -0.5, 0, -0.5},
        EpochCase{"leap_day_2000", {2000, 3, 1, 0, 0, 0}, 951868800, 0.0, 1051, 259200.0},
        // 1900 is no leap year; the count runs before 1970 by the same calendar.
        EpochCase{"year_1900", {1900, 3, 1, 0, 0, 0}, -2203891200, 0.0, -4166, -259200.0},
        EpochCase{"before_1970", {1969, 12, 31, 23, 59, 59}, -1, 0.0, -522, -259201.0},
        // Regression: a 32-bit count overflows one second after 03:14:07.
        EpochCase{"after_2038", {2038, 1, 19, 3, 14, 8}, 2147483648, 0.0, 3028, 184448.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GpsTimeOrigin, IsWeekZero) {
  EXPECT_EQ(gps_time_origin(), (CalendarEpoch{1980, 1, 6, 0, 0, 0}));
  EXPECT_EQ(time_from_calendar(gps_time_origin()).seconds, GPS_ORIGIN_SECONDS);
}

TEST(TimeArithmetic, AddNormalisesAndDiffCombinesFields) {
  const GnssTime t{1174380420, 0.25};
  const GnssTime back = time_add_seconds(t, -0.5);
  EXPECT_EQ(back.seconds, t.seconds - 1);
  EXPECT_EQ(back.fraction, 0.75);
  const GnssTime ahead = time_add_seconds(t, 604800.75);
  EXPECT_EQ(ahead.seconds, t.seconds + 604801);
  EXPECT_EQ(ahead.fraction, 0.0);
  // A negative fraction comes back into [0, 1).
  const GnssTime normalised = time_add_seconds(GnssTime{100, -0.5}, 0.0);
  EXPECT_EQ(normalised.seconds, 99);
  EXPECT_EQ(normalised.fraction, 0.5);

  EXPECT_EQ(time_diff_seconds(ahead, t), 604800.75);
  EXPECT_EQ(time_diff_seconds(GnssTime{10, -0.5}, GnssTime{12, 0.25}), -2.75);
}

// ---------------------------------------------------------------------------
// GPS time to UTC.

// UTC dates from which each leap second holds, as announced by the IERS,
// with UTC - GPS from then on. Typed here independently of the library.
struct LeapStep {
  CalendarEpoch utc_start;
  int offset;
};
const LeapStep PUBLISHED_LEAPS[] = {
    {{1981, 7, 1, 0, 0, 0}, -1},  {{1982, 7, 1, 0, 0, 0}, -2},  {{1983, 7, 1, 0, 0, 0}, -3},
    {{1985, 7, 1, 0, 0, 0}, -4},  {{1988, 1, 1, 0, 0, 0}, -5},  {{1990, 1, 1, 0, 0, 0}, -6},
    {{1991, 1, 1, 0, 0, 0}, -7},  {{1992, 7, 1, 0, 0, 0}, -8},  {{1993, 7, 1, 0, 0, 0}, -9},
    {{1994, 7, 1, 0, 0, 0}, -10}, {{1996, 1, 1, 0, 0, 0}, -11}, {{1997, 7, 1, 0, 0, 0}, -12},
    {{1999, 1, 1, 0, 0, 0}, -13}, {{2006, 1, 1, 0, 0, 0}, -14}, {{2009, 1, 1, 0, 0, 0}, -15},
    {{2012, 7, 1, 0, 0, 0}, -16}, {{2015, 7, 1, 0, 0, 0}, -17}, {{2017, 1, 1, 0, 0, 0}, -18},
};

// Around every leap: the two GPS seconds that straddle it map to the same
// UTC second (the start of the new offset), the one before them to 23:59:59.
TEST(GpsToUtc, EveryPublishedLeapBoundary) {
  for (const LeapStep& leap : PUBLISHED_LEAPS) {
    const GnssTime start = time_from_calendar(leap.utc_start);
    const int lag = -leap.offset;  // GPS ahead of UTC by this many seconds
    const auto utc_of = [&](int gps_after_start) {
      return time_diff_seconds(gps_to_utc(time_add_seconds(start, gps_after_start)), start);
    };
    EXPECT_EQ(utc_of(lag), 0.0) << leap.utc_start[0] << "-" << leap.utc_start[1];
    EXPECT_EQ(utc_of(lag - 1), 0.0) << leap.utc_start[0] << "-" << leap.utc_start[1];
    EXPECT_EQ(utc_of(lag - 2), -1.0) << leap.utc_start[0] << "-" << leap.utc_start[1];
    EXPECT_EQ(utc_of(lag + 3600), 3600.0) << leap.utc_start[0];
  }
}

struct UtcCase {
  const char* name;
  CalendarEpoch gps;
  CalendarEpoch utc;
};

class GpsToUtcCases : public ::testing::TestWithParam<UtcCase> {};

TEST_P(GpsToUtcCases, GivesCalendarUtc) {
  const UtcCase& c = GetParam();
  CalendarEpoch utc{};
  time_to_calendar(gps_to_utc(time_from_calendar(c.gps)), utc);
  EXPECT_EQ(utc, c.utc);
}

INSTANTIATE_TEST_SUITE_P(
    Epochs, GpsToUtcCases,
    ::testing::Values(
        UtcCase{"before_first_leap", {1980, 1, 6, 0, 0, 0}, {1980, 1, 6, 0, 0, 0}},
        UtcCase{"leap_1981_at", {1981, 7, 1, 0, 0, 0}, {1981, 7, 1, 0, 0, 0}},
        UtcCase{"leap_1981_after", {1981, 7, 1, 0, 0, 1}, {1981, 7, 1, 0, 0, 0}},
        UtcCase{"leap_2006_13", {2006, 1, 1, 0, 0, 13}, {2006, 1, 1, 0, 0, 0}},
        UtcCase{"leap_2006_14", {2006, 1, 1, 0, 0, 14}, {2006, 1, 1, 0, 0, 0}},
        // Regression: a table ending in 2006 gives -14 s here, 4 s wrong.
        UtcCase{"year_2020", {2020, 6, 15, 12, 0, 0.25}, {2020, 6, 15, 11, 59, 42.25}},
        UtcCase{"end_of_2016", {2017, 1, 1, 0, 0, 16}, {2016, 12, 31, 23, 59, 59}},
        UtcCase{"start_of_2017", {2017, 1, 1, 0, 0, 19}, {2017, 1, 1, 0, 0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Text form.

struct FormatCase {
  const char* name;
  CalendarEpoch whole;  // whole seconds only
  double fraction;
  int decimals;
  const char* text;
};

class FormatTimeText : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTimeText, PrintsWithCarry) {
  const FormatCase& c = GetParam();
  GnssTime t = time_from_calendar(c.whole);
  t.fraction = c.fraction;
  EXPECT_EQ(format_time_text(t, c.decimals), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatTimeText,
    ::testing::Values(
        FormatCase{"three_decimals", {2007, 3, 20, 8, 47, 0}, 0.0, 3, "2007/03/20 08:47:00.000"},
        FormatCase{"no_decimals", {2007, 3, 20, 8, 47, 0}, 0.0, 0, "2007/03/20 08:47:00"},
        // 0.9996 would print as 60.000: it carries, through the calendar.
        FormatCase{"carry_midnight",
                   {2016, 12, 31, 23, 59, 59},
                   0.9996,
                   3,
                   "2017/01/01 00:00:00.000"},
        FormatCase{"no_carry", {2016, 12, 31, 23, 59, 59}, 0.9994, 3, "2016/12/31 23:59:59.999"},
        FormatCase{"carry_whole_seconds", {2007, 3, 20, 8, 47, 0}, 0.6, 0, "2007/03/20 08:47:01"},
        FormatCase{"negative_decimals_round",
                   {2007, 3, 20, 8, 47, 0},
                   0.4,
                   -1,
                   "2007/03/20 08:47:00"},
        FormatCase{"one_decimal", {2007, 3, 20, 8, 47, 5}, 0.26, 1, "2007/03/20 08:47:05.3"},
        FormatCase{"before_1970", {1969, 12, 31, 23, 59, 59}, 0.5, 1, "1969/12/31 23:59:59.5"},
        // 2100 is no leap year.
        FormatCase{"year_2100", {2100, 2, 28, 23, 59, 59}, 0.99995, 3, "2100/03/01 00:00:00.000"}),
    [](const auto& info) { return std::string(info.param.name); });

// The text is 20 + n characters however many decimals are asked for (no
// fixed buffer to overrun).
TEST(FormatTimeTextLength, ManyDecimals) {
  const GnssTime t{1174380420, 0.5};
  for (int n : {2, 9, 40, 60, 120}) {
    const std::string text = format_time_text(t, n);
    EXPECT_EQ(text.size(), 20u + n) << n;
    EXPECT_EQ(text.substr(0, 22), "2007/03/20 08:47:00.50") << n;
  }
}

// ---------------------------------------------------------------------------
// Fixed-column readers.

struct NumberCase {
  const char* name;
  std::string line;
  int pos;
  int width;
  double value;
};

class ParseFixedNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ParseFixedNumber, ReadsField) {
  const NumberCase& c = GetParam();
  EXPECT_EQ(parse_fixed_number(c.line.c_str(), c.pos, c.width), c.value);
}

// 250 blanks, then "12345" in columns 250-254 and "678" in 255-257.
const std::string LONG_LINE = std::string(250, ' ') + "12345678";

INSTANTIATE_TEST_SUITE_P(
    Fields, ParseFixedNumber,
    ::testing::Values(NumberCase{"d_exponent", "  0.123D+02", 0, 11, 12.3},
                      NumberCase{"lower_d_is_not_exponent", "  0.123d+02", 0, 11, 0.123},
                      NumberCase{"e_exponent", "-0.123456789012E-03", 0, 19, -0.123456789012e-3},
                      NumberCase{"field_in_line", "  1.5  2.5  3.5", 5, 5, 2.5},
                      NumberCase{"blank_field", "  1.5       3.5", 5, 5, 0.0},
                      NumberCase{"letters", "  abc", 0, 5, 0.0},
                      NumberCase{"trailing_text_ignored", " 42.5xyz", 0, 8, 42.5},
                      NumberCase{"cut_by_line_end", "   123", 3, 6, 123.0},
                      NumberCase{"pos_at_end", "   123", 6, 4, 0.0},
                      NumberCase{"pos_beyond_end", "   123", 7, 4, 0.0},
                      NumberCase{"negative_pos", "   123", -1, 4, 0.0},
                      NumberCase{"zero_width", "   123", 3, 0, 0.0},
                      NumberCase{"negative_width", "   123", 3, -5, 0.0},
                      // At most 255 characters are copied: the digits behind column 254
                      // are not read, and a start beyond column 255 reads nothing.
                      NumberCase{"width_capped_at_255", LONG_LINE, 0, 400, 12345.0},
                      NumberCase{"pos_255", LONG_LINE, 255, 10, 678.0},
                      NumberCase{"pos_above_255", LONG_LINE, 256, 10, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseFixedNumber, NullLineReadsNothing) { EXPECT_EQ(parse_fixed_number(nullptr, 0, 5), 0.0); }

struct EpochLineCase {
  const char* name;
  const char* line;
  int pos;
  int width;
  int result;
  CalendarEpoch calendar;  // expected when result is 0
};

class ParseFixedTime : public ::testing::TestWithParam<EpochLineCase> {};

TEST_P(ParseFixedTime, ReadsEpoch) {
  const EpochLineCase& c = GetParam();
  const GnssTime untouched{-42, 0.125};
  GnssTime t = untouched;
  ASSERT_EQ(parse_fixed_time(c.line, c.pos, c.width, t), c.result);
  if (c.result != 0) {
    EXPECT_EQ(t.seconds, untouched.seconds);
    EXPECT_EQ(t.fraction, untouched.fraction);
    return;
  }
  CalendarEpoch calendar{};
  time_to_calendar(t, calendar);
  EXPECT_EQ(calendar, c.calendar);
}

// A RINEX 2 observation epoch line: yy mm dd hh mm ss.sssssss flag count PRNs.
constexpr const char* EPOCH_LINE = " 07  3 20  8 47  0.0000000  0  8G 1G 3G 6G14G18G21G22G26";

INSTANTIATE_TEST_SUITE_P(
    Lines, ParseFixedTime,
    ::testing::Values(
        EpochLineCase{"rinex_epoch", EPOCH_LINE, 0, 26, 0, {2007, 3, 20, 8, 47, 0}},
        EpochLineCase{"cut_seconds", EPOCH_LINE, 0, 20, 0, {2007, 3, 20, 8, 47, 0}},
        EpochLineCase{"fractional_second",
                      " 01  9  4 12  0 30.5000000",
                      0,
                      26,
                      0,
                      {2001, 9, 4, 12, 0, 30.5}},
        EpochLineCase{"year_99", " 99 12 31 23 59 59.0", 0, 26, 0, {1999, 12, 31, 23, 59, 59}},
        EpochLineCase{"year_80", " 80  1  6  0  0  0.0", 0, 26, 0, {1980, 1, 6, 0, 0, 0}},
        EpochLineCase{"year_79", " 79  1  1  0  0  0.0", 0, 26, 0, {2079, 1, 1, 0, 0, 0}},
        EpochLineCase{"four_digit_year", "2012  7  1  0  0  0.0", 0, 26, 0, {2012, 7, 1, 0, 0, 0}},
        EpochLineCase{"five_numbers", EPOCH_LINE, 0, 15, -1, {}},
        EpochLineCase{"letters", " 07  3 20  8 xx  0.0", 0, 26, -1, {}},
        EpochLineCase{"pos_beyond_end", " 07  3 20", 10, 26, -1, {}},
        EpochLineCase{"negative_pos", EPOCH_LINE, -1, 26, -1, {}},
        // Pins that a second (or any field) of "nan", "inf" or 1e400 is no
        // time: read as one it gave a fraction that is not a number, and the
        // run's epoch walk ended at the first such record.
        EpochLineCase{"nan_second", " 01  9  4  9 40 NaN", 0, 26, -1, {}},
        EpochLineCase{"huge_second", " 01  9  4  9 40 1e400", 0, 26, -1, {}},
        EpochLineCase{"infinite_year", " inf  9  4  9 40  0.0", 0, 26, -1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kinepost
