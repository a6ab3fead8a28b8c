// RINEX 2.11 observation and navigation writers (see rinex_writer.hpp).
#include "sim/rinex_writer.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/gtime.hpp"
#include "sim/text_format.hpp"

namespace kinepost::sim {
namespace {

// F14.3 holds -999999999.999 .. 9999999999.999; anything rounding outside
// would need a fifteenth character and shift every later column.
constexpr double F14_MAX = 9999999999.9994;
// One digit fewer than F14_MAX, because the minus sign takes one of the fourteen characters. The
// fourth decimal of both limits stays below the half step at which three decimals would round up
// to the next whole number.
constexpr double F14_MIN = -999999999.9994;

}  // namespace

// Writes a number as Fortran's D format does, with the mantissa between 0.1 and 1. For a width of
// 19 with 12 decimals, a negative value fills the field completely: sign, "0.", twelve digits and
// a four-character exponent.
std::string fortran_d(double value, int width, int decimals) {
  std::string body;
  // Zero has no leading digit to normalise, and values below 1e-99 could need a third exponent
  // digit. NaN and infinity are written as zero too, so the text always remains a number.
  if (value == 0.0 || !std::isfinite(value) || std::fabs(value) < 1e-99) {
    body = "0." + std::string(static_cast<std::size_t>(decimals), '0') + "D+00";
  } else {
    // "%.*E" gives d.ddd...E+xx with decimals significant digits after
    // correct rounding; the Fortran form moves the point one place left.
    char text[64];
    // With four decimals, 12345.678 prints as 1.235E+04. The digits 1235 and the exponent 4 + 1 =
    // 5 then give 0.1235D+05. Printing first means that a carry from rounding is already in the
    // exponent.
    std::snprintf(text, sizeof text, "%.*E", decimals - 1, std::fabs(value));
    const char* e = std::strchr(text, 'E');
    int exponent = e ? std::atoi(e + 1) + 1 : 0;
    std::string digits;
    // Collects the mantissa digits up to the E and drops the decimal point, which is put back in
    // front of them below.
    for (const char* c = text; c != e && *c != '\0'; ++c)
      if (*c != '.') digits.push_back(*c);
    if (exponent > 99) {  // not a navigation value; keep the field width
      digits = std::string(static_cast<std::size_t>(decimals), '9');
      exponent = 99;
    }
    // The sign comes from the value itself, since the digits were printed from its magnitude. The
    // exponent's sign is likewise written apart from its two digits, so an exponent of 0 reads
    // D+00.
    body = std::string(value < 0.0 ? "-" : "") + "0." + digits + "D" + (exponent < 0 ? "-" : "+") +
           format_text("%02d", std::abs(exponent));
  }
  // Pads on the left to right-justify the number. A body longer than the width is kept whole, so
  // callers must choose a width that fits the decimals.
  if (static_cast<int>(body.size()) < width)
    body.insert(0, static_cast<std::size_t>(width) - body.size(), ' ');
  return body;
}

std::string header_line(const std::string& content, const std::string& label) {
  // Cutting and then padding to exactly 60 characters puts the label at column 61 whatever the
  // content. Longer content, such as a long comment, loses its tail without notice.
  std::string line = content.substr(0, 60);
  line.resize(60, ' ');
  line += label;
  line += '\n';
  return line;
}

std::string obs_header_text(const ObsHeader& h) {
  std::string out;
  out += header_line(format_text("%9.2f%11s%-20s%-20s", 2.11, "", "OBSERVATION DATA", "G (GPS)"),
                     "RINEX VERSION / TYPE");
  out += header_line(format_text("%-20s%-20s%-20s", "kinepost-sim", "kinepost",
                                 h.program_date.c_str()),
                     "PGM / RUN BY / DATE");
  for (const auto& c : h.comments) out += header_line(c, "COMMENT");
  out += header_line(h.marker_name, "MARKER NAME");
  out += header_line(format_text("%-20s%-40s", "simulation", "kinepost"), "OBSERVER / AGENCY");
  out += header_line(format_text("%-20s%-20s%-20s", "0", h.receiver_type.c_str(), "1.0"),
                     "REC # / TYPE / VERS");
  out += header_line(format_text("%-20s%-20s", "0", h.antenna_type.c_str()), "ANT # / TYPE");
  out += header_line(format_text("%14.4f%14.4f%14.4f", h.approx_position[0], h.approx_position[1],
                                 h.approx_position[2]),
                     "APPROX POSITION XYZ");
  out += header_line(format_text("%14.4f%14.4f%14.4f", 0.0, 0.0, 0.0), "ANTENNA: DELTA H/E/N");
  out += header_line(format_text("%6d%6d", 1, 1), "WAVELENGTH FACT L1/2");
  // Nine codes per line; continuation lines leave the count field blank.
  for (std::size_t i = 0; i < h.codes.size() || i == 0; i += 9) {
    std::string content = i == 0 ? format_text("%6d", static_cast<int>(h.codes.size())) : "      ";
    for (std::size_t j = i; j < h.codes.size() && j < i + 9; ++j)
      content += format_text("    %2s", h.codes[j].c_str());
    out += header_line(content, "# / TYPES OF OBSERV");
    if (h.codes.empty()) break;
  }
  if (h.interval_s > 0.0) out += header_line(format_text("%10.3f", h.interval_s), "INTERVAL");
  const auto epoch_text = [](const std::array<double, 6>& e) {
    return format_text("%6d%6d%6d%6d%6d%13.7f     GPS", whole(e[0]), whole(e[1]), whole(e[2]),
                       whole(e[3]), whole(e[4]), e[5]);
  };
  out += header_line(epoch_text(h.first_obs), "TIME OF FIRST OBS");
  out += header_line(epoch_text(h.last_obs), "TIME OF LAST OBS");
  out += header_line(format_text("%6d", h.leap_seconds), "LEAP SECONDS");
  out += header_line("", "END OF HEADER");
  return out;
}

void append_epoch(std::string& out, const std::array<double, 6>& e,
                  const std::vector<SatRecord>& sats) {
  // This prefix is 32 characters long, which is where the blanks of the continuation lines below
  // get their number.
  append_format(out, " %02d %2d %2d %2d %2d%11.7f  %1d%3d", whole(e[0]) % 100, whole(e[1]),
                whole(e[2]), whole(e[3]), whole(e[4]), e[5], 0, static_cast<int>(sats.size()));
  for (std::size_t i = 0; i < sats.size(); ++i) {
    // The break comes before the thirteenth satellite, not after the twelfth, so an epoch with
    // exactly twelve gets no empty continuation line.
    if (i > 0 && i % 12 == 0) out += "\n" + std::string(32, ' ');
    // The letter is fixed to G and the record's own system is not read, so this writer takes GPS
    // satellites only.
    append_format(out, "G%02d", sats[i].prn % 100);
  }
  out += '\n';
  for (const auto& sat : sats) {
    std::size_t line_start = out.size();
    for (std::size_t j = 0; j < sat.values.size(); ++j) {
      // Five values of 16 characters fill 80 columns. Breaking before the sixth keeps a satellite
      // with exactly five values on one line.
      if (j > 0 && j % 5 == 0) {
        trim_trailing_blanks(out, line_start);
        out += '\n';
        // The start must move past the newline just written, so that the next trim works on the
        // new line alone.
        line_start = out.size();
      }
      append_observation_value(out, sat.values[j]);
    }
    trim_trailing_blanks(out, line_start);
    // The newline is written even when trimming leaves nothing. A reader counts lines from the
    // number of codes in the header, so a blank line must still be there.
    out += '\n';
  }
}

void append_observation_value(std::string& out, const ObsValue& v) {
  // The range test is written as a negated "inside" so that NaN, which fails both comparisons,
  // also ends up absent. The 16 blanks stand for the 14-character value and its two indicator
  // digits.
  if (!v.present || !(v.value < F14_MAX && v.value > F14_MIN)) {
    out.append(16, ' ');
    return;
  }
  append_format(out, "%14.3f", v.value);
  // Zero and anything outside 1 to 9 become a blank, so each indicator stays exactly one character
  // wide. The signal strength is treated the same way.
  out += v.lli > 0 && v.lli <= 9 ? static_cast<char>('0' + v.lli) : ' ';
  out += v.strength > 0 && v.strength <= 9 ? static_cast<char>('0' + v.strength) : ' ';
}

std::string nav_header_text(const NavHeader& h) {
  std::string out;
  out += header_line(format_text("%9.2f%11s%-20s%-20s", 2.11, "", "N: GPS NAV DATA", ""),
                     "RINEX VERSION / TYPE");
  out += header_line(format_text("%-20s%-20s%-20s", "kinepost-sim", "kinepost",
                                 h.program_date.c_str()),
                     "PGM / RUN BY / DATE");
  for (const auto& c : h.comments) out += header_line(c, "COMMENT");
  // Two blanks and four values of 12 characters give a line of 50 columns; the label, not a tag,
  // tells alpha from beta here.
  std::string alpha = "  ";
  std::string beta = "  ";
  for (int i = 0; i < 4; ++i) {
    alpha += fortran_d(h.iono[static_cast<std::size_t>(i)], 12, 4);
    beta += fortran_d(h.iono[static_cast<std::size_t>(i + 4)], 12, 4);
  }
  out += header_line(alpha, "ION ALPHA");
  out += header_line(beta, "ION BETA");
  out += header_line(format_text("%6d", h.leap_seconds), "LEAP SECONDS");
  out += header_line("", "END OF HEADER");
  return out;
}

void append_ephemeris(std::string& out, const Ephemeris& eph) {
  CalendarEpoch toc{};
  time_to_calendar(eph.clock_ref_time, toc);
  // Satellite and time take 22 characters here, with a two-digit year and seconds to one decimal.
  // With the three clock values the line is 79 long, the same as an orbit line of 3 + 4 * 19.
  append_format(out, "%2d %02d %2d %2d %2d %2d%5.1f", eph.prn % 100, whole(toc[0]) % 100,
                whole(toc[1]), whole(toc[2]), whole(toc[3]), whole(toc[4]), toc[5]);
  out += fortran_d(eph.clock_bias, 19, 12) + fortran_d(eph.clock_drift, 19, 12) +
         fortran_d(eph.clock_drift_rate, 19, 12) + "\n";
  append_broadcast_orbits(out, eph, 3);
}

// Writes the seven orbit lines shared by RINEX 2 and RINEX 3, which differ in the indent alone.
// The fields are positional, so their order here is the file format itself.
void append_broadcast_orbits(std::string& out, const Ephemeris& eph, int indent) {
  int week = 0;
  time_to_gps_week(eph.orbit_ref_time, week);
  // Counted from the start of the week of toe, the week written in the record, and not from the
  // week of transmission. The two belong together, so a message sent before that week began has
  // negative seconds.
  const double transmit_sow = time_diff_seconds(eph.transmit_time, time_from_gps_week(week, 0.0));
  const auto d = [](double v) { return fortran_d(v, 19, 12); };
  // Integers are cast to double by the callers because each field, even an issue number or a week,
  // goes out in the same D19.12 form.
  const auto orbit_line = [&](std::initializer_list<double> values) {
    out.append(static_cast<std::size_t>(indent), ' ');
    for (double v : values) out += d(v);
    out += '\n';
  };
  orbit_line({static_cast<double>(eph.issue_ephemeris), eph.radius_sin, eph.mean_motion_delta,
              eph.mean_anomaly});
  orbit_line(
      {eph.latitude_cos, eph.eccentricity, eph.latitude_sin, std::sqrt(eph.semi_major_axis)});
  orbit_line({eph.orbit_ref_seconds, eph.inclination_cos, eph.node_longitude, eph.inclination_sin});
  orbit_line({eph.inclination, eph.radius_cos, eph.perigee_argument, eph.node_rate});
  // The second and fourth values are constants, equal in each record; the rate and the week come
  // from the ephemeris.
  orbit_line({eph.inclination_rate, 1.0, static_cast<double>(week), 0.0});
  orbit_line({static_cast<double>(eph.accuracy), static_cast<double>(eph.health), eph.group_delay,
              static_cast<double>(eph.issue_clock)});
  // The last line stops after two values, and the remaining columns are not padded.
  orbit_line({transmit_sow, 4.0});
}

}  // namespace kinepost::sim
