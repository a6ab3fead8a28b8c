// GPS time: instants, calendar epochs, GPS week and seconds of week, the
// GPS-UTC leap seconds, and the fixed-column text readers of RINEX.
#pragma once

#include <array>
#include <string>

#include "common/records.hpp"

namespace kinepost {

// year, month, day, hour, minute, second (only the second has a fraction)
using CalendarEpoch = std::array<double, 6>;

inline constexpr double SECONDS_PER_WEEK = 604800.0;
inline constexpr std::int64_t GPS_ORIGIN_SECONDS = 315964800;  // 1980-01-06

// Rows newest first: UTC epoch (y, m, d, h, min, s) from which the offset
// holds, and UTC - GPS in seconds. GPS time does not follow the leap seconds
// inserted into UTC, so it runs ahead of UTC: 18 s since 2017-01-01 (the last
// row announced by the IERS); before 1981-07-01 the offset is 0.
inline constexpr int LEAP_SECOND_ROWS = 18;
extern const double leap_second_table[LEAP_SECOND_ROWS][7];

// 1980-01-06 00:00:00, the start of GPS week 0 (GPS_ORIGIN_SECONDS).
CalendarEpoch gps_time_origin();

// A number in columns [pos, pos + width) of a zero-terminated line (pos
// 0-based), read like "%lf": leading blanks skipped, the longest numeric
// prefix taken. Upper-case "D" exponents (FORTRAN style, RINEX navigation
// files) are read as "E"; a lower-case d is not. At most 255 characters are
// read. 0.0 when pos < 0, pos > 255 or pos beyond the end of the line, and
// when no number stands there (a blank field, letters, a short line).
double parse_fixed_number(const char* text, int pos, int width);
// Six numbers y m d h min s (the second with fraction) separated by blanks in
// columns [pos, pos + width), as in a RINEX epoch line; two-digit years
// 80-99 are 1980-1999, 0-79 are 2000-2079. Returns 0, or -1 when pos is out
// of range (as above), fewer than six numbers are read, or one of them is not
// finite ("nan", "inf", 1e400) (out untouched).
int parse_fixed_time(const char* text, int pos, int width, GnssTime& out);

// Instant of a calendar epoch (proleptic Gregorian, no time zone, also
// before 1970). The fields are truncated toward zero; fraction = second -
// whole second, negative for a negative second. Fields outside their
// calendar ranges give an unspecified instant; values beyond +-1e9 (and NaN)
// are clamped so that nothing overflows.
GnssTime time_from_calendar(const CalendarEpoch& epoch);
// Calendar epoch of an instant: four-digit year, month 1-12, day 1-31, hour,
// minute, and the whole second plus the fraction as stored.
void time_to_calendar(const GnssTime& t, CalendarEpoch& epoch);
// Instant of a GPS week and seconds of week (s). The fraction is that of
// seconds_of_week, negative when it is negative.
GnssTime time_from_gps_week(int week, double seconds_of_week);
// GPS week (out) and seconds of week (result, s). Weeks are counted from
// 1980-01-06 with truncation toward zero: before the origin the week is 0 or
// negative and the seconds of week negative. The week is not taken modulo
// 1024 (no broadcast rollover).
double time_to_gps_week(const GnssTime& t, int& week);
// t + seconds (s, may be negative), normalised to 0 <= fraction < 1.
GnssTime time_add_seconds(const GnssTime& t, double seconds);
// t1 - t2 in seconds. Inline: it runs in the sort comparators and the
// per-satellite loops of every epoch.
inline double time_diff_seconds(const GnssTime& t1, const GnssTime& t2) {
  return static_cast<double>(t1.seconds - t2.seconds) + t1.fraction - t2.fraction;
}
// UTC instant of a GPS instant: the first leap second row (newest first)
// whose UTC start lies at or before the shifted instant applies. The leap
// second itself (23:59:60) cannot be represented: the two GPS seconds around
// a leap map to the same UTC second.
GnssTime gps_to_utc(const GnssTime& t);

// "yyyy/mm/dd hh:mm:ss.sss" with n decimals of the second (19 characters for
// n <= 0, 20 + n for n > 0). For n >= 0 a fraction that would print as the
// next whole second is carried into the calendar first (23:59:59.9996 with
// n = 3 is 00:00:00.000 of the next day); for n < 0 the seconds are printed
// without decimals, rounded by the conversion alone.
std::string format_time_text(const GnssTime& t, int decimals);

}  // namespace kinepost
