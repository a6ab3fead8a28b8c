/*
 * Walks the text once, line by line, and lets the first characters of each line decide its
 * handling. State carries forward: the header settles the time scale before the first epoch, an
 * epoch line opens a new entry list, and the position lines after it join the newest list. Numbers
 * are cut from fixed columns, with NaN marking what cannot be read. A bad epoch line ends the
 * reading, while a bad position line is skipped.
 */
#include "satmodel/sp3.hpp"

#include <cmath>
#include <cstdlib>
#include <string>

#include "common/gtime.hpp"

namespace kinepost {
namespace {

// An SP3 clock of this magnitude or more (microseconds) means "absent".
constexpr double ABSENT_CLOCK_US = 999999.0;

// The number in columns [pos, pos + width) of a line, or NaN.
double number_at(std::string_view line, std::size_t pos, std::size_t width) {
  if (pos >= line.size()) return std::nan("");
  // The copy ends the field with a null, so strtod cannot run on into the next column; substr
  // shortens a field cut off by the line's end.
  const std::string field(line.substr(pos, width));
  char* end = nullptr;
  const double v = std::strtod(field.c_str(), &end);
  return end == field.c_str() ? std::nan("") : v;
}

}  // namespace

bool read_sp3(std::string_view text, Sp3Orbits& out, std::string& error) {
  out = Sp3Orbits{};
  out.time_system = "GPS";
  std::size_t pos = 0;
  bool first = true;
  bool utc = false;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // For a last line without a newline this gives text.size() + 1, which ends the loop.
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      if (line.size() < 3 || line[0] != '#' || (line[1] != 'c' && line[1] != 'd')) {
        error = "no SP3-c/d file (first line does not start with #c or #d)";
        return false;
      }
      out.version = line[1];
      continue;
    }
    // The first label other than GPS and the filler ccc wins, as later %c lines then fail the GPS
    // test.
    if (line.rfind("%c", 0) == 0 && out.epochs.empty() && line.size() >= 12 &&
        out.time_system == "GPS" && line.substr(9, 3) != "ccc") {
      out.time_system = std::string(line.substr(9, 3));
      if (out.time_system == "UTC") {
        utc = true;
      } else if (out.time_system != "GPS" && out.time_system != "GAL") {
        error = "SP3 time system " + out.time_system + " not supported";
        return false;
      }
    } else if (line.rfind("* ", 0) == 0) {
      CalendarEpoch c{};
      for (std::size_t i = 0; i < 6; ++i) {
        static constexpr std::size_t COLS[6][2] = {{3, 4},  {8, 2},  {11, 2},
                                                   {14, 2}, {17, 2}, {20, 11}};
        c[i] = number_at(line, COLS[i][0], COLS[i][1]);
        if (!std::isfinite(c[i])) {
          error = "unreadable SP3 epoch line";
          return false;
        }
      }
      GnssTime t = time_from_calendar(c);
      if (utc) {
        // UTC to GPS: the offset of the table at that instant.
        for (const auto& row : leap_second_table) {
          const CalendarEpoch start{row[0], row[1], row[2], row[3], row[4], row[5]};
          // The first row starting at or before t is taken, so the table must run from newest to
          // oldest. Its offset is subtracted: -18 moves t 18 s later.
          if (time_diff_seconds(t, time_from_calendar(start)) >= 0.0) {
            t = time_add_seconds(t, -row[6]);
            break;
          }
        }
      }
      out.epochs.push_back(Sp3Epoch{t, {}});
    } else if (line.size() >= 46 && line[0] == 'P' && !out.epochs.empty()) {
      const auto system = system_from_letter(line[1]);
      const int number = static_cast<int>(number_at(line, 2, 2));
      if (!system || line[1] == ' ' || satellite_index(*system, number) < 0) continue;
      Sp3Entry e;
      e.satellite = Satellite{*system, number};
      bool present = false;
      for (std::size_t i = 0; i < 3; ++i) {
        const double km = number_at(line, 4 + 14 * i, 14);
        if (!std::isfinite(km)) present = false;
        e.position[i] = km * 1000.0;
        if (km != 0.0) present = true;
      }
      // One NaN or infinite coordinate spoils the sum, so a single test covers all three.
      if (!present || !std::isfinite(e.position[0] + e.position[1] + e.position[2])) continue;
      const double us = number_at(line, 46, 14);
      e.has_clock = std::isfinite(us) && std::fabs(us) < ABSENT_CLOCK_US;
      e.clock = e.has_clock ? us * 1e-6 : 0.0;
      out.epochs.back().entries.push_back(e);
    } else if (line.rfind("EOF", 0) == 0) {
      break;
    }
  }
  if (out.epochs.empty()) {
    error = "SP3 file without epochs";
    return false;
  }
  return true;
}

}  // namespace kinepost
