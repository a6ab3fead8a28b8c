// GPS time: instants as whole seconds since 1970-01-01 plus a fraction,
// calendar epochs, GPS week and seconds of week, and the GPS-UTC offset.
//
// GPS time is a continuous atomic scale that started at 1980-01-06 00:00:00
// UTC and has not followed the leap seconds inserted into UTC since, so it
// runs ahead of UTC by a whole number of seconds (18 s since 2017). The
// calendar used on both scales is the proleptic Gregorian one, with no time
// zone.
#include "common/gtime.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kinepost {
namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86400;
constexpr std::int64_t WEEK_SECONDS = 604800;

// The readers copy at most this many characters of a field.
constexpr int MAX_FIELD_CHARS = 255;

// Largest magnitudes taken from a calendar field and from a count of
// seconds. Both lie far outside any epoch of interest, yet keep the day and
// second arithmetic below clear of 64-bit overflow.
constexpr double CALENDAR_FIELD_LIMIT = 1e9;
constexpr double SECONDS_LIMIT = 1e15;

// Truncates toward zero to a whole count. Calendar fields, seconds of week
// and sums of seconds can come from outside input, so a value that cannot be
// held must not reach an integer conversion: NaN gives 0, and anything
// beyond +-limit (infinities included) saturates at +-limit.
std::int64_t whole_toward_zero(double value, double limit) {
  if (std::isnan(value)) return 0;
  if (value > limit) return static_cast<std::int64_t>(limit);
  if (value < -limit) return -static_cast<std::int64_t>(limit);
  return static_cast<std::int64_t>(value);
}

// Days from 1970-01-01 to year-month-day of the proleptic Gregorian
// calendar, valid before 1970 as well. The year is counted from March so
// that the leap day falls at its end; eras are the 400-year cycles of the
// calendar (146097 days).
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t year_of_era = y - era * 400;  // [0, 399]
  const std::int64_t day_of_year = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// The inverse of days_from_civil: year, month 1-12, day 1-31.
void civil_from_days(std::int64_t z, std::int64_t& y, std::int64_t& m, std::int64_t& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t day_of_era = z - era * 146097;  // [0, 146096]
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t mp = (5 * day_of_year + 2) / 153;  // March = 0
  d = day_of_year - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = year_of_era + era * 400 + (m <= 2 ? 1 : 0);
}

// Copies at most width (and at most MAX_FIELD_CHARS) characters of text from
// pos on into a terminated buffer, stopping at the end of text. Returns
// false when pos lies before the text, beyond its end, or beyond column 255.
bool copy_field(const char* text, int pos, int width,
                std::array<char, MAX_FIELD_CHARS + 1>& field) {
  field[0] = '\0';
  if (text == nullptr || pos < 0 || pos > MAX_FIELD_CHARS) return false;
  const std::size_t length = std::strlen(text);
  if (static_cast<std::size_t>(pos) > length) return false;
  const int limit = width < MAX_FIELD_CHARS ? width : MAX_FIELD_CHARS;
  int count = 0;
  for (const char* c = text + pos; count < limit && *c != '\0'; ++c) field[count++] = *c;
  field[count] = '\0';
  return true;
}

// Reads one number like the "%lf" conversion: leading white space skipped,
// the longest prefix that forms a number taken, the rest ignored. Sets
// cursor behind the number; returns false when none can be read.
bool read_number(const char*& cursor, double& value) {
  char* end = nullptr;
  const double parsed = std::strtod(cursor, &end);
  if (end == cursor) return false;
  value = parsed;
  cursor = end;
  return true;
}

}  // namespace

// UTC - GPS in seconds, newest first; each row holds from its UTC epoch on.
// Source: the leap seconds announced by the IERS (Bulletin C); none has been
// inserted after 2017-01-01.
const double leap_second_table[LEAP_SECOND_ROWS][7] = {
    {2017, 1, 1, 0, 0, 0, -18}, {2015, 7, 1, 0, 0, 0, -17}, {2012, 7, 1, 0, 0, 0, -16},
    {2009, 1, 1, 0, 0, 0, -15}, {2006, 1, 1, 0, 0, 0, -14}, {1999, 1, 1, 0, 0, 0, -13},
    {1997, 7, 1, 0, 0, 0, -12}, {1996, 1, 1, 0, 0, 0, -11}, {1994, 7, 1, 0, 0, 0, -10},
    {1993, 7, 1, 0, 0, 0, -9},  {1992, 7, 1, 0, 0, 0, -8},  {1991, 1, 1, 0, 0, 0, -7},
    {1990, 1, 1, 0, 0, 0, -6},  {1988, 1, 1, 0, 0, 0, -5},  {1985, 7, 1, 0, 0, 0, -4},
    {1983, 7, 1, 0, 0, 0, -3},  {1982, 7, 1, 0, 0, 0, -2},  {1981, 7, 1, 0, 0, 0, -1},
};

CalendarEpoch gps_time_origin() { return {1980, 1, 6, 0, 0, 0}; }

double parse_fixed_number(const char* text, int pos, int width) {
  std::array<char, MAX_FIELD_CHARS + 1> field{};
  if (!copy_field(text, pos, width, field)) return 0.0;
  // RINEX navigation files write exponents with "D" (FORTRAN style).
  for (char& c : field) {
    if (c == '\0') break;
    if (c == 'D') c = 'E';
  }
  const char* cursor = field.data();
  double value = 0.0;
  return read_number(cursor, value) ? value : 0.0;
}

int parse_fixed_time(const char* text, int pos, int width, GnssTime& out) {
  std::array<char, MAX_FIELD_CHARS + 1> field{};
  if (!copy_field(text, pos, width, field)) return -1;
  CalendarEpoch epoch{};
  const char* cursor = field.data();
  for (double& value : epoch) {
    // "nan", "inf" and overflowing numbers (1e400) are read by the number
    // conversion, yet name no instant: a time built from them would have a
    // fraction that is not a number and compare false with every other
    // time, so such an epoch counts as unreadable, like a missing field.
    if (!read_number(cursor, value) || !std::isfinite(value)) return -1;
  }
  // RINEX 2 epoch lines give two-digit years: 80-99 are 1980-1999 (GPS
  // started in 1980), 0-79 are 2000-2079.
  if (epoch[0] < 100.0) epoch[0] += epoch[0] >= 80.0 ? 1900.0 : 2000.0;
  out = time_from_calendar(epoch);
  return 0;
}

GnssTime time_from_calendar(const CalendarEpoch& epoch) {
  const std::int64_t year = whole_toward_zero(epoch[0], CALENDAR_FIELD_LIMIT);
  const std::int64_t month = whole_toward_zero(epoch[1], CALENDAR_FIELD_LIMIT);
  const std::int64_t day = whole_toward_zero(epoch[2], CALENDAR_FIELD_LIMIT);
  const std::int64_t hour = whole_toward_zero(epoch[3], CALENDAR_FIELD_LIMIT);
  const std::int64_t minute = whole_toward_zero(epoch[4], CALENDAR_FIELD_LIMIT);
  const std::int64_t second = whole_toward_zero(epoch[5], CALENDAR_FIELD_LIMIT);
  GnssTime t;
  t.seconds =
      days_from_civil(year, month, day) * SECONDS_PER_DAY + hour * 3600 + minute * 60 + second;
  t.fraction = epoch[5] - static_cast<double>(second);
  return t;
}

void time_to_calendar(const GnssTime& t, CalendarEpoch& epoch) {
  // Floor division, so instants before 1970 fall on the right day.
  std::int64_t days = t.seconds / SECONDS_PER_DAY;
  std::int64_t second_of_day = t.seconds - days * SECONDS_PER_DAY;
  if (second_of_day < 0) {
    second_of_day += SECONDS_PER_DAY;
    --days;
  }
  std::int64_t y = 0;
  std::int64_t m = 0;
  std::int64_t d = 0;
  civil_from_days(days, y, m, d);
  epoch[0] = static_cast<double>(y);
  epoch[1] = static_cast<double>(m);
  epoch[2] = static_cast<double>(d);
  epoch[3] = static_cast<double>(second_of_day / 3600);
  epoch[4] = static_cast<double>(second_of_day % 3600 / 60);
  epoch[5] = static_cast<double>(second_of_day % 60) + t.fraction;
}

GnssTime time_from_gps_week(int week, double seconds_of_week) {
  const std::int64_t whole = whole_toward_zero(seconds_of_week, SECONDS_LIMIT);
  GnssTime t;
  t.seconds = GPS_ORIGIN_SECONDS + static_cast<std::int64_t>(week) * WEEK_SECONDS + whole;
  t.fraction = seconds_of_week - static_cast<double>(whole);
  return t;
}

double time_to_gps_week(const GnssTime& t, int& week) {
  const std::int64_t since_origin = t.seconds - GPS_ORIGIN_SECONDS;
  const std::int64_t whole_weeks = since_origin / WEEK_SECONDS;  // toward zero
  week = static_cast<int>(whole_weeks);
  return static_cast<double>(since_origin - whole_weeks * WEEK_SECONDS) + t.fraction;
}

GnssTime time_add_seconds(const GnssTime& t, double seconds) {
  const double f = t.fraction + seconds;
  const double whole = std::floor(f);
  GnssTime result;
  result.seconds = t.seconds + whole_toward_zero(whole, SECONDS_LIMIT);
  result.fraction = f - whole;
  return result;
}

GnssTime gps_to_utc(const GnssTime& t) {
  // The offset is tested on the shifted instant, i.e. in UTC: the first row
  // whose start lies at or before it applies.
  for (const auto& row : leap_second_table) {
    const GnssTime u = time_add_seconds(t, row[6]);
    const CalendarEpoch start{row[0], row[1], row[2], row[3], row[4], row[5]};
    if (time_diff_seconds(u, time_from_calendar(start)) >= 0.0) return u;
  }
  return t;  // before 1981-07-01: GPS and UTC coincide
}

std::string format_time_text(const GnssTime& t, int decimals) {
  GnssTime shown = t;
  // A fraction that would print as 1.000... moves to the next whole second,
  // and through the calendar (23:59:59.9996 with 3 decimals is 00:00:00.000
  // of the next day).
  if (decimals >= 0 && 1.0 - shown.fraction < 0.5 / std::pow(10.0, decimals)) {
    shown.seconds += 1;
    shown.fraction = 0.0;
  }
  CalendarEpoch epoch{};
  time_to_calendar(shown, epoch);
  const int width = decimals > 0 ? decimals + 3 : 2;
  const int precision = decimals > 0 ? decimals : 0;
  constexpr const char* FORMAT = "%04.0f/%02.0f/%02.0f %02.0f:%02.0f:%0*.*f";
  // One pass into a local buffer covers every ordinary epoch; a longer text
  // (many decimals, far years) is measured and printed again.
  std::array<char, 64> buffer{};
  const int length = std::snprintf(buffer.data(), buffer.size(), FORMAT, epoch[0], epoch[1],
                                   epoch[2], epoch[3], epoch[4], width, precision, epoch[5]);
  if (length <= 0) return {};
  if (static_cast<std::size_t>(length) < buffer.size()) {
    return std::string(buffer.data(), static_cast<std::size_t>(length));
  }
  std::string text(static_cast<std::size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, FORMAT, epoch[0], epoch[1], epoch[2], epoch[3],
                epoch[4], width, precision, epoch[5]);
  return text;
}

}  // namespace kinepost
