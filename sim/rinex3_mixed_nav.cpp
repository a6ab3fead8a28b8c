// RINEX 3.04 mixed navigation writer (see rinex3_mixed_nav.hpp).
#include "sim/rinex3_mixed_nav.hpp"

#include <cmath>
#include <initializer_list>

#include "common/gtime.hpp"
#include "sim/rinex3_writer.hpp"
#include "sim/systems.hpp"
#include "sim/text_format.hpp"

namespace kinepost::sim {
namespace {

// Galileo data sources: I/NAV E1-B (bit 0) and E5b-I (bit 2), af0-af2 and
// SISA for E5b/E1 (bit 9).
constexpr double GALILEO_INAV_SOURCES = 517.0;
// Written unchanged into each Galileo record, whatever accuracy the ephemeris holds;
// BEIDOU_ACCURACY_M is used the same way.
constexpr double GALILEO_SISA_M = 3.12;
constexpr double BEIDOU_ACCURACY_M = 2.0;

// One field of 19 characters with 12 digits. Four of them behind the four blanks of orbit_line end
// exactly at column 80.
std::string d19(double v) { return fortran_d(v, 19, 12); }

// A shorter list ends the line early: one value gives 4 + 19 = 23 characters. Position alone
// identifies a value in the file, so a field in the middle that has no value must be passed as
// 0.0.
void orbit_line(std::string& out, std::initializer_list<double> values) {
  out.append(4, ' ');
  for (double v : values) out += d19(v);
  out += '\n';
}

// "Snn yyyy mm dd hh mm ss" and three clock values.
void first_line(std::string& out, char letter, int number, const GnssTime& epoch, double a,
                double b, double c) {
  CalendarEpoch e{};
  time_to_calendar(epoch, e);
  // Letter, number and calendar take 3 + 5 + 5 * 3 = 23 characters, so the three clock values end
  // at column 80. The modulo holds the number to two digits; a third would shift the columns after
  // it.
  append_format(out, "%c%02d %04d %02d %02d %02d %02d %02d", letter, number % 100, whole(e[0]),
                whole(e[1]), whole(e[2]), whole(e[3]), whole(e[4]), whole(e[5]));
  out += d19(a) + d19(b) + d19(c) + "\n";
}

// Week (of the GPS-like count of the record's own time scale) of toe and
// the transmission time in seconds of that week.
void week_and_transmission(const Ephemeris& eph, int& week, double& transmit_sow) {
  // The week is that of toe, and the transmission time is counted from the start of that same
  // week. A toe at second 0 with a transmission 7200 s earlier therefore gives -7200.
  time_to_gps_week(eph.orbit_ref_time, week);
  transmit_sow = time_diff_seconds(eph.transmit_time, time_from_gps_week(week, 0.0));
}

void append_galileo(std::string& out, const Ephemeris& e) {
  int week = 0;
  double transmit = 0.0;
  week_and_transmission(e, week, transmit);
  first_line(out, 'E', e.prn, e.clock_ref_time, e.clock_bias, e.clock_drift, e.clock_drift_rate);
  orbit_line(out, {static_cast<double>(e.issue_ephemeris), e.radius_sin, e.mean_motion_delta,
                   e.mean_anomaly});
  orbit_line(out, {e.latitude_cos, e.eccentricity, e.latitude_sin, std::sqrt(e.semi_major_axis)});
  orbit_line(out, {e.orbit_ref_seconds, e.inclination_cos, e.node_longitude, e.inclination_sin});
  orbit_line(out, {e.inclination, e.radius_cos, e.perigee_argument, e.node_rate});
  orbit_line(out, {e.inclination_rate, GALILEO_INAV_SOURCES, static_cast<double>(week), 0.0});
  orbit_line(out, {GALILEO_SISA_M, static_cast<double>(e.health), e.group_delay, e.group_delay});
  orbit_line(out, {transmit});
}

void append_beidou(std::string& out, const Ephemeris& e, double tgd2) {
  int week = 0;
  double transmit = 0.0;
  week_and_transmission(e, week, transmit);
  first_line(out, 'C', e.prn, e.clock_ref_time, e.clock_bias, e.clock_drift, e.clock_drift_rate);
  // The modulo folds the issue number into 0 to 31, so issue 33 is written as 1. The clock issue
  // on the last line is folded alike.
  orbit_line(out, {static_cast<double>(e.issue_ephemeris % 32), e.radius_sin, e.mean_motion_delta,
                   e.mean_anomaly});
  orbit_line(out, {e.latitude_cos, e.eccentricity, e.latitude_sin, std::sqrt(e.semi_major_axis)});
  orbit_line(out, {e.orbit_ref_seconds, e.inclination_cos, e.node_longitude, e.inclination_sin});
  orbit_line(out, {e.inclination, e.radius_cos, e.perigee_argument, e.node_rate});
  // The week was counted from the GPS week origin, so the BeiDou offset comes off here: with an
  // offset of 1356, week 2300 becomes 944.
  orbit_line(out, {e.inclination_rate, 0.0, static_cast<double>(week - BDT_WEEK_OFFSET), 0.0});
  orbit_line(out, {BEIDOU_ACCURACY_M, static_cast<double>(e.health), e.group_delay, tgd2});
  orbit_line(out, {transmit, static_cast<double>(e.issue_clock % 32)});
}

void append_glonass(std::string& out, const GlonassRecord& r, int week0, int utc_minus_gps) {
  // Adding the negative offset turns run seconds into an instant whose calendar reads UTC. With
  // -18, run second 900 becomes second 882, which is 00:14:42 on the first day of the week.
  const GnssTime tb = time_from_gps_week(week0, r.tb_run + utc_minus_gps);
  const GnssTime frame = time_from_gps_week(week0, r.frame_run + utc_minus_gps);
  int week = 0;
  // The week is derived again from the shifted time instead of taken as week0, because near run
  // second 0 the shift moves the frame into the week before.
  const double frame_sow = time_to_gps_week(frame, week);
  first_line(out, 'R', r.slot, tb, r.clock_bias, r.relative_frequency, frame_sow);
  const auto& p = r.state.position;
  const auto& v = r.state.velocity;
  // The state is in metres and metres per second, hence the division by 1000. One axis goes on
  // each line, and the last column carries health, channel and age in turn.
  orbit_line(out, {p[0] / 1000.0, v[0] / 1000.0, 0.0, static_cast<double>(r.health)});
  orbit_line(out, {p[1] / 1000.0, v[1] / 1000.0, 0.0, static_cast<double>(r.channel)});
  orbit_line(out, {p[2] / 1000.0, v[2] / 1000.0, 0.0, static_cast<double>(r.age_days)});
}

}  // namespace

std::string rinex3_mixed_nav_header_text(const NavHeader& h, const std::vector<char>& letters) {
  std::string out;
  out += header_line(format_text("%9.2f%11s%-20s%-20s", 3.04, "", "N: GNSS NAV DATA",
                                 rinex3_file_system(letters).c_str()),
                     "RINEX VERSION / TYPE");
  out += header_line(format_text("%-20s%-20s%-20s", "kinepost-sim", "kinepost",
                                 h.program_date.c_str()),
                     "PGM / RUN BY / DATE");
  for (const auto& c : h.comments) out += header_line(c, "COMMENT");
  // The five-character tag and four 12-character values fill 53 columns. The first four
  // coefficients of h.iono are the alpha terms, the last four the beta terms.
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

void append_rinex3_mixed_record(std::string& out, const MixedRecord& r, int week0,
                                int utc_minus_gps) {
  // The system decides which half of the record is read: r.glonass for GLONASS, r.kepler for the
  // others. Only GLONASS needs week0 and the UTC offset, since the Kepler ephemerides already hold
  // absolute times.
  switch (r.system) {
    case GnssSystem::Gps:
    case GnssSystem::Qzss: {
      const Ephemeris& e = r.kepler;
      first_line(out, system_letter(r.system), e.prn, e.clock_ref_time, e.clock_bias, e.clock_drift,
                 e.clock_drift_rate);
      append_broadcast_orbits(out, e, 4);
      return;
    }
    case GnssSystem::Galileo: append_galileo(out, r.kepler); return;
    case GnssSystem::BeiDou: append_beidou(out, r.kepler, r.group_delay2); return;
    case GnssSystem::Glonass: append_glonass(out, r.glonass, week0, utc_minus_gps); return;
  }
}

}  // namespace kinepost::sim
