// RINEX 3.04 observation and navigation writers (see rinex3_writer.hpp).
#include "sim/rinex3_writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/gtime.hpp"
#include "sim/text_format.hpp"

namespace kinepost::sim {
namespace {

// Codes per line of SYS / # / OBS TYPES.
constexpr std::size_t CODES_PER_LINE = 13;

std::string program_line(const std::string& date) {
  return header_line(format_text("%-20s%-20s%-20s", "kinepost-sim", "kinepost", date.c_str()),
                     "PGM / RUN BY / DATE");
}

// "nnU" of a file period: whole days, whole hours below 100, minutes below
// 100, else the next larger unit rounded up (at most 99 days).
std::string period_code(double seconds) {
  // The small slack stops rounding noise from adding a minute: 3600.00000001 s stays 60 minutes
  // instead of becoming 61. A zero period is raised to one minute.
  const long minutes = std::max(1L, static_cast<long>(std::ceil(seconds / 60.0 - 1e-9)));
  // Days are tested before hours, so 86400 s gives 01D and not 24H. The units after it follow the
  // same idea: 7200 s gives 02H and 90 minutes give 90M.
  if (minutes % 1440 == 0) return format_text("%02ldD", std::min(99L, minutes / 1440));
  if (minutes % 60 == 0 && minutes / 60 < 100) return format_text("%02ldH", minutes / 60);
  if (minutes < 100) return format_text("%02ldM", minutes);
  // Reached when the period is neither whole days, nor whole hours below 100, nor under 100
  // minutes. It rounds up so that the name never understates the period: 150 minutes give (150 +
  // 59) / 60 = 3, written 03H.
  const long hours = (minutes + 59) / 60;
  if (hours < 100) return format_text("%02ldH", hours);
  // From 100 hours on the count no longer fits two digits. 101 hours give (101 + 23) / 24 = 5,
  // written 05D.
  return format_text("%02ldD", std::min(99L, (hours + 23) / 24));
}

// "nnU" of an observation interval: seconds, minutes, hours below 100 of
// each; below one second the rate in Hz ("nnZ", "nnC" for 100 Hz and more).
std::string interval_code(double seconds) {
  if (seconds < 1.0) {
    // Rounding the rate absorbs the inexact reciprocal of a decimal interval. 0.05 s gives 20Z,
    // and 0.01 s gives 100 Hz, written 01C.
    const long hertz = std::max(1L, std::lround(1.0 / seconds));
    return hertz < 100 ? format_text("%02ldZ", hertz)
                       : format_text("%02ldC", std::min(99L, hertz / 100));
  }
  const long s = std::max(1L, std::lround(seconds));
  // Seconds win whenever they fit two digits, so 60 s is 60S and not 01M. Larger intervals try
  // exact minutes, then exact hours: 300 s is 05M and 7200 s is 02H.
  if (s < 100) return format_text("%02ldS", s);
  if (s % 60 == 0 && s / 60 < 100) return format_text("%02ldM", s / 60);
  if (s % 3600 == 0 && s / 3600 < 100) return format_text("%02ldH", s / 3600);
  // Intervals that are no exact multiple are rounded up: 130 s gives (130 + 59) / 60 = 3, written
  // 03M, and 10000 s ends as 03H on the last line.
  if (s < 6000) return format_text("%02ldM", (s + 59) / 60);
  return format_text("%02ldH", std::min(99L, (s + 3599) / 3600));
}

// Day of the year (1 = 1 January) of a calendar date.
int day_of_year(const std::array<double, 6>& epoch) {
  // Both dates are taken at midnight, so their difference is a whole number of days and the time
  // of day cannot disturb it. For 1 March 2024 it is 60 days, which gives day 61.
  const CalendarEpoch day = {epoch[0], epoch[1], epoch[2], 0.0, 0.0, 0.0};
  const CalendarEpoch new_year = {epoch[0], 1.0, 1.0, 0.0, 0.0, 0.0};
  return whole(time_diff_seconds(time_from_calendar(day), time_from_calendar(new_year)) / 86400.0) +
         1;
}

}  // namespace

std::string rinex3_gps_code(const std::string& code) {
  if (code == "C1") return "C1C";
  if (code == "P1") return "C1W";
  if (code == "P2") return "C2W";
  if (code == "L1") return "L1C";
  if (code == "L2") return "L2W";
  return code;
}

std::string rinex3_obs_header_text(const ObsHeader& h, const std::string& marker_type) {
  // Wraps the codes as a single GPS entry. The empty slot list suppresses the GLONASS lines.
  return rinex3_obs_header_text(h, marker_type, {{'G', h.codes}}, {});
}

std::string rinex3_file_system(const std::vector<char>& letters) {
  // An empty list counts as mixed as well, and so does a single letter that the switch does not
  // know.
  if (letters.size() != 1) return "M: MIXED";
  switch (letters[0]) {
    case 'G': return "G: GPS";
    case 'R': return "R: GLONASS";
    case 'E': return "E: GALILEO";
    case 'C': return "C: BEIDOU";
    case 'J': return "J: QZSS";
    default: return "M: MIXED";
  }
}

std::string rinex3_obs_header_text(const ObsHeader& h, const std::string& marker_type,
                                   const std::vector<SystemCodes>& systems,
                                   const std::vector<std::array<int, 2>>& glonass_slots) {
  // The letters serve only to pick the file's system text. A system listed twice makes two letters
  // and therefore a mixed file, so callers should give one entry per system.
  std::vector<char> letters;
  for (const auto& s : systems) letters.push_back(s.system);
  std::string out;
  out += header_line(format_text("%9.2f%11s%-20s%-20s", 3.04, "", "OBSERVATION DATA",
                                 rinex3_file_system(letters).c_str()),
                     "RINEX VERSION / TYPE");
  out += program_line(h.program_date);
  for (const auto& c : h.comments) out += header_line(c, "COMMENT");
  out += header_line(h.marker_name, "MARKER NAME");
  if (!marker_type.empty()) out += header_line(marker_type, "MARKER TYPE");
  out += header_line(format_text("%-20s%-40s", "simulation", "kinepost"), "OBSERVER / AGENCY");
  out += header_line(format_text("%-20s%-20s%-20s", "0", h.receiver_type.c_str(), "1.0"),
                     "REC # / TYPE / VERS");
  out += header_line(format_text("%-20s%-20s", "0", h.antenna_type.c_str()), "ANT # / TYPE");
  out += header_line(format_text("%14.4f%14.4f%14.4f", h.approx_position[0], h.approx_position[1],
                                 h.approx_position[2]),
                     "APPROX POSITION XYZ");
  out += header_line(format_text("%14.4f%14.4f%14.4f", 0.0, 0.0, 0.0), "ANTENNA: DELTA H/E/N");
  // Thirteen codes per line; continuation lines leave system and count blank.
  for (const auto& sys : systems) {
    const auto& codes = sys.codes;
    // The test on i lets a system without codes still get its line with a count of 0. Fifteen
    // codes give two lines, with thirteen and two codes.
    for (std::size_t i = 0; i < codes.size() || i == 0; i += CODES_PER_LINE) {
      // Both forms of the prefix are six characters wide, so codes line up on continuation lines.
      // Thirteen codes of four characters end at column 58, inside the 60 that header_line keeps.
      std::string content = i == 0
                                ? format_text("%c  %3d", sys.system, static_cast<int>(codes.size()))
                                : std::string(6, ' ');
      for (std::size_t j = i; j < codes.size() && j < i + CODES_PER_LINE; ++j) {
        content += format_text(" %-3s", codes[j].c_str());
      }
      out += header_line(content, "SYS / # / OBS TYPES");
      if (codes.empty()) break;
    }
  }
  out += header_line("DBHZ", "SIGNAL STRENGTH UNIT");
  // An interval of zero or less means that none is declared, and the line is left out.
  if (h.interval_s > 0.0) out += header_line(format_text("%10.3f", h.interval_s), "INTERVAL");
  // The seconds go through %13.7f rather than whole, so a fractional start survives. The text is
  // 30 + 13 + 5 + 3 = 51 characters long, which puts the time system in columns 49 to 51.
  const auto epoch_text = [](const std::array<double, 6>& e) {
    return format_text("%6d%6d%6d%6d%6d%13.7f     GPS", whole(e[0]), whole(e[1]), whole(e[2]),
                       whole(e[3]), whole(e[4]), e[5]);
  };
  out += header_line(epoch_text(h.first_obs), "TIME OF FIRST OBS");
  out += header_line(epoch_text(h.last_obs), "TIME OF LAST OBS");
  // The phases are written as tracked: no phase shift corrections applied.
  for (const auto& sys : systems) {
    for (const auto& code : sys.codes) {
      // Only three-character codes beginning with L are carrier phases with a line of their own;
      // pseudorange and other codes are passed over.
      if (code.size() == 3 && code[0] == 'L') {
        out += header_line(format_text("%c %-3s %8.5f", sys.system, code.c_str(), 0.0),
                           "SYS / PHASE SHIFT");
      }
    }
  }
  // The slot list decides whether this block is written; the systems list is not consulted.
  if (!glonass_slots.empty()) {
    // Eight slots with their channels per line; continuation lines leave
    // the count blank.
    for (std::size_t i = 0; i < glonass_slots.size(); i += 8) {
      // The count prefix takes four characters and each slot seven, so eight slots reach 4 + 56 =
      // 60 columns exactly. A ninth on the line would be cut off by header_line.
      std::string content = i == 0 ? format_text("%3d ", static_cast<int>(glonass_slots.size()))
                                   : std::string(4, ' ');
      for (std::size_t j = i; j < glonass_slots.size() && j < i + 8; ++j)
        content += format_text("R%02d %2d ", glonass_slots[j][0] % 100, glonass_slots[j][1]);
      out += header_line(content, "GLONASS SLOT / FRQ #");
    }
    // No code-phase bias corrections applied.
    out += header_line(format_text(" %-3s %8.3f %-3s %8.3f %-3s %8.3f %-3s %8.3f", "C1C", 0.0,
                                   "C1P", 0.0, "C2C", 0.0, "C2P", 0.0),
                       "GLONASS COD/PHS/BIS");
  }
  out += header_line(format_text("%6d", h.leap_seconds), "LEAP SECONDS");
  out += header_line("", "END OF HEADER");
  return out;
}

void append_rinex3_epoch(std::string& out, const std::array<double, 6>& e,
                         const std::vector<SatRecord>& sats) {
  append_format(out, "> %04d %02d %02d %02d %02d%11.7f  %1d%3d\n", whole(e[0]), whole(e[1]),
                whole(e[2]), whole(e[3]), whole(e[4]), e[5], 0, static_cast<int>(sats.size()));
  // Values carry no code in the file, so each satellite's values must stand in the order of the
  // header's codes for its system, with absent ones still present as entries. Their 16 blanks keep
  // the later columns in place.
  for (const auto& sat : sats) {
    // Remembered so that trimming is limited to the line being built. A satellite whose values are
    // all absent is left with just its letter and number.
    const std::size_t line_start = out.size();
    append_format(out, "%c%02d", sat.system, sat.prn % 100);
    for (const ObsValue& v : sat.values) append_observation_value(out, v);
    trim_trailing_blanks(out, line_start);
    out += '\n';
  }
}

std::string rinex3_nav_header_text(const NavHeader& h) {
  std::string out;
  out += header_line(format_text("%9.2f%11s%-20s%-20s", 3.04, "", "N: GNSS NAV DATA", "G: GPS"),
                     "RINEX VERSION / TYPE");
  out += program_line(h.program_date);
  for (const auto& c : h.comments) out += header_line(c, "COMMENT");
  // The tags tell the two lines apart, because RINEX 3 gives both the same label. h.iono holds the
  // four alpha terms first, then the four beta terms.
  std::string alpha = "GPSA ";
  std::string beta = "GPSB ";
  for (int i = 0; i < 4; ++i) {
    alpha += fortran_d(h.iono[static_cast<std::size_t>(i)], 12, 4);
    beta += fortran_d(h.iono[static_cast<std::size_t>(i + 4)], 12, 4);
  }
  out += header_line(alpha, "IONOSPHERIC CORR");
  out += header_line(beta, "IONOSPHERIC CORR");
  out += header_line(format_text("%6d", h.leap_seconds), "LEAP SECONDS");
  out += header_line("", "END OF HEADER");
  return out;
}

void append_rinex3_ephemeris(std::string& out, const Ephemeris& eph) {
  CalendarEpoch toc{};
  time_to_calendar(eph.clock_ref_time, toc);
  // The simulated clock reference times fall on whole seconds.
  append_format(out, "G%02d %04d %02d %02d %02d %02d %02d", eph.prn % 100, whole(toc[0]),
                whole(toc[1]), whole(toc[2]), whole(toc[3]), whole(toc[4]), whole(toc[5]));
  // The three clock values follow the 23 characters of satellite and time and end at column 80.
  out += fortran_d(eph.clock_bias, 19, 12) + fortran_d(eph.clock_drift, 19, 12) +
         fortran_d(eph.clock_drift_rate, 19, 12) + "\n";
  // The indent of four is that of RINEX 3; append_ephemeris passes three for RINEX 2 and shares
  // the rest of the record.
  append_broadcast_orbits(out, eph, 4);
}

std::string rinex3_long_name(const std::string& site, const std::array<double, 6>& start,
                             double period_s, double interval_s, const std::string& content) {
  // The precision cuts a longer site name to nine characters, but a shorter one is not padded, so
  // the caller supplies the full nine. A day of 30 s data from 1 March 2024, 00:00, with content
  // MO continues as _R_20240610000_01D_30S_MO.rnx.
  return format_text("%.9s_R_%04d%03d%02d%02d_", site.c_str(), whole(start[0]), day_of_year(start),
                     whole(start[3]), whole(start[4])) +
         period_code(period_s) + "_" + interval_code(interval_s) + "_" + content + ".rnx";
}

}  // namespace kinepost::sim
