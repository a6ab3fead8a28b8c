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
// holds, and UTC - GPS in seconds.
inline constexpr int LEAP_SECOND_ROWS = 18;
extern const double leap_second_table[LEAP_SECOND_ROWS][7];

CalendarEpoch gps_time_origin();

// A number in columns [pos, pos + width) of a line; "D" exponents accepted.
// 0.0 where no number can be read.
double parse_fixed_number(const char* text, int pos, int width);
// Six numbers y m d h min s in columns [pos, pos + width); two-digit years
// 80-99 are 1980-1999, 0-79 are 2000-2079. Returns 0, or -1 (out untouched).
int parse_fixed_time(const char* text, int pos, int width, GnssTime& out);

GnssTime time_from_calendar(const CalendarEpoch& epoch);
void time_to_calendar(const GnssTime& t, CalendarEpoch& epoch);
GnssTime time_from_gps_week(int week, double seconds_of_week);
double time_to_gps_week(const GnssTime& t, int& week);
GnssTime time_add_seconds(const GnssTime& t, double seconds);
double time_diff_seconds(const GnssTime& t1, const GnssTime& t2);
GnssTime gps_to_utc(const GnssTime& t);

// "yyyy/mm/dd hh:mm:ss.sss" with n decimals of the second, carrying a value
// that would print as the next whole second into the calendar.
std::string format_time_text(const GnssTime& t, int decimals);

}  // namespace kinepost
