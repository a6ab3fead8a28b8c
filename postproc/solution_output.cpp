#include "postproc/solution_output.hpp"

#include <cmath>
#include <cstdlib>
#include <string>

#include "common/geodesy.hpp"
#include "common/gtime.hpp"
#include "relpos/geoid.hpp"

namespace kinepost {
namespace {

constexpr const char* MODE_NAMES[] = {"single", "dgps", "kinematic", "static"};
constexpr const char* RUN_NAMES[] = {"", "/backward", "/combined"};
constexpr const char* PROGRAM_NAME = "kinepost ver.1.1";
constexpr const char* COMMENT = "%";

// Name of an option value from a table; "" for a value the table does not
// hold, so that a stray option can never index past it.
template <std::size_t N>
const char* table_name(const char* const (&names)[N], int index) {
  return index >= 0 && static_cast<std::size_t>(index) < N ? names[index] : "";
}

const char* observation_name(const ProcOptions& options) {
  if (options.mode == 0) return "C1";
  return options.frequency_count <= 1 ? "L1" : "L1+L2";
}

// True when value printed with "%.*f" and the given decimals reads 60 or
// more: the case where a seconds (or minutes) field must carry into the next
// unit instead of showing 60. NaN never carries.
bool prints_as_sixty(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return std::strtod(text, nullptr) >= 60.0;
}

// Degrees and the decimal minutes field of a non-negative angle (degrees) for
// the NMEA "dddmm.mmmmmmm" fields; minutes that would print as 60 with 7
// decimals carry into the degrees.
std::array<double, 2> degrees_minutes_for_print(double degrees) {
  const std::array<double, 3> dms = degrees_to_dms(degrees);
  std::array<double, 2> dm = {dms[0], dms[1] + dms[2] * (1.0 / 60.0)};
  if (prints_as_sixty(dm[1], 7)) {
    dm[0] += 1.0;
    dm[1] = 0.0;
  }
  return dm;
}

// Seconds of the GPS week for the time column: a value within half a unit of
// the last printed decimal below 604800 would print as 604800.000, a time that
// belongs to the next week; since the week is not printed it is written as 0.
double seconds_of_week_for_print(const GnssTime& time, int decimals) {
  int week = 0;
  double sow = time_to_gps_week(time, week);
  if (SECONDS_PER_WEEK - sow < 0.5 / std::pow(10.0, decimals)) sow = 0.0;
  return sow;
}

// The calendar text "yyyy/mm/dd hh:mm:ss.sss" with n decimals, written into
// buffer as snprintf does. Same rules as format_time_text (a fraction that
// would print as a whole second carries through the calendar first) without
// allocating, since it runs once per solution line.
int format_calendar_text(GnssTime t, int n, char* buffer, std::size_t size) {
  if (n >= 0 && 1.0 - t.fraction < 0.5 / std::pow(10.0, n)) {
    t.seconds += 1;
    t.fraction = 0.0;
  }
  CalendarEpoch ep{};
  time_to_calendar(t, ep);
  return std::snprintf(buffer, size, "%04.0f/%02.0f/%02.0f %02.0f:%02.0f:%0*.*f", ep[0], ep[1],
                       ep[2], ep[3], ep[4], n > 0 ? n + 3 : 2, n > 0 ? n : 0, ep[5]);
}

void write_observation_time_line(std::FILE* stream, const char* title, const GnssTime& t,
                                 const ProcOptions& options) {
  const std::string text = format_time_text(options.time_utc ? gps_to_utc(t) : t, 1);
  int week = 0;
  const double sow = time_to_gps_week(t, week);
  std::fprintf(stream, "%s %s : %s %s (gpsweek%04d %7.1fs)\n", COMMENT, title, text.c_str(),
               options.time_utc ? "UTC" : "GPST", week, sow);
}

void write_reference_position_line(std::FILE* stream, const ProcOptions& options) {
  const double* rr = options.reference_position.data();
  const char* sep = options.field_separator.c_str();
  std::fprintf(stream, "%s ref pos   :", COMMENT);
  if (options.output_format == 1) {
    std::fprintf(stream, "%14.4f%s%14.4f%s%14.4f\n", rr[0], sep, rr[1], sep, rr[2]);
    return;
  }
  double pos[3];
  ecef_to_geodetic(rr, pos);
  const double lat = pos[0] * RAD_TO_DEG;
  const double lon = pos[1] * RAD_TO_DEG;
  if (options.lat_lon_dms) {
    const std::array<double, 3> a = degrees_to_dms_for_print(lat, 5);
    const std::array<double, 3> b = degrees_to_dms_for_print(lon, 5);
    std::fprintf(stream, "%3.0f%s%02.0f%s%08.5f%s%4.0f%s%02.0f%s%08.5f%s%10.4f\n", a[0], sep, a[1],
                 sep, a[2], sep, b[0], sep, b[1], sep, b[2], sep, pos[2]);
  } else {
    std::fprintf(stream, "%13.9f%s%14.9f%s%10.4f\n", lat, sep, lon, sep, pos[2]);
  }
}

void write_column_titles(std::FILE* stream, const ProcOptions& options) {
  const int width = (options.time_calendar ? 17 : 5) +
                    (options.time_decimals > 0 ? options.time_decimals + 1 : 0);
  std::fprintf(stream, "%s  %-*s", COMMENT, width, "time");
  if (options.output_format == 1) {
    std::fprintf(stream, "%14s %14s %14s %3s %3s %8s %8s %8s\n", "x-ecef(m)", "y-ecef(m)",
                 "z-ecef(m)", "Q", "ns", "sdx(m)", "sdy(m)", "sdz(m)");
  } else if (options.lat_lon_dms) {
    std::fprintf(stream, "%16s %16s %10s %3s %3s %8s %8s %8s\n", "latitude(d'\")",
                 "longitude(d'\")", "hight(m)", "Q", "ns", "sdn(m)", "sde(m)", "sdu(m)");
  } else {
    std::fprintf(stream, "%14s %14s %10s %3s %3s %8s %8s %8s\n", "latitude(deg)",
                 "longitude(deg)", "hight(m)", "Q", "ns", "sdn(m)", "sde(m)", "sdu(m)");
  }
}

}  // namespace

// Binds the run's open output stream and options for the writers below.
OutputContext set_output_context(std::FILE* stream, const ProcOptions& options) {
  return OutputContext{stream, options};
}

// The "%"-prefixed header of a solution file in the latitude/longitude/height
// or ECEF form: program, inputs, first and last observation times (calendar
// text on the chosen scale, GPS week and seconds of week of the GPS time),
// mode, elevation mask, reference position (relative modes), the quality
// legend and the column titles. ts and te are the times of the first and the
// last observation record of the run.
void write_header(const OutputContext& context, const std::vector<std::string>& input_paths,
                  const GnssTime& ts, const GnssTime& te) {
  std::FILE* stream = context.stream;
  const ProcOptions& options = context.options;
  std::fprintf(stream, "%s program   : %s\n", COMMENT, PROGRAM_NAME);
  std::fprintf(stream, "%s inputs    : ", COMMENT);
  for (std::size_t k = 0; k < input_paths.size(); ++k) {
    std::fprintf(stream, "%s%s", input_paths[k].c_str(), k + 1 < input_paths.size() ? " " : "");
  }
  std::fprintf(stream, "\n");
  write_observation_time_line(stream, "obs start", ts, options);
  write_observation_time_line(stream, "obs end  ", te, options);
  std::fprintf(stream, "%s mode/obsv : %s/%s%s%s%s\n", COMMENT, table_name(MODE_NAMES, options.mode),
               observation_name(options), options.instantaneous_ar ? "/instantaneous AR" : "",
               options.validation_threshold > 0.0 ? "" : "/float",
               table_name(RUN_NAMES, options.solution_type));
  std::fprintf(stream, "%s elev mask : %4.1f deg\n", COMMENT, options.elevation_mask_deg);
  if (options.mode >= 1) write_reference_position_line(stream, options);
  std::fprintf(stream, "%s\n%s (time=%s,%s Q=1:fix,2:float,4:dgps,5:single,ns=# of sats)\n",
               COMMENT, COMMENT, options.time_utc ? "UTC" : "GPST",
               options.output_format == 1 ? " x/y/z-ecef=WGS84," : " lat/lon/height=WGS84/ellipsoidal,");
  write_column_titles(stream, options);
}

int format_time_column(const GnssTime& time, const ProcOptions& options, char* buffer,
                       std::size_t size) {
  const int decimals = options.time_decimals;
  if (options.time_calendar) return format_calendar_text(time, decimals, buffer, size);
  const int width = (decimals > 0 ? decimals + 1 : 0) + 7;
  return std::snprintf(buffer, size, "%*.*f", width, decimals,
                       seconds_of_week_for_print(time, decimals));
}

// One solution line in the context's form: the time column (UTC when
// time_utc is set; seconds of the GPS week or calendar text), then the
// position of the record (fixed_estimate for status 1, estimate otherwise).
// The GGA form builds its own UTC time from the GPS time of the solution.
void write_solution(const OutputContext& context, const Solution& solution) {
  const ProcOptions& options = context.options;
  const PositionEstimate& estimate =
      solution.status == SolutionStatus::Fixed ? solution.fixed_estimate : solution.estimate;
  if (options.output_format == 2) {
    write_solution_gga(context.stream, solution.time, estimate, solution.status,
                       solution.satellite_count);
    return;
  }
  const GnssTime time = options.time_utc ? gps_to_utc(solution.time) : solution.time;
  char stack_text[64];
  std::string heap_text;  // only for a time_decimals too large for the stack text
  std::string_view text;
  const int length = format_time_column(time, options, stack_text, sizeof stack_text);
  if (length < 0) {
    text = {};
  } else if (static_cast<std::size_t>(length) < sizeof stack_text) {
    text = std::string_view(stack_text, static_cast<std::size_t>(length));
  } else {
    heap_text.resize(static_cast<std::size_t>(length) + 1);
    format_time_column(time, options, heap_text.data(), heap_text.size());
    text = std::string_view(heap_text.data(), static_cast<std::size_t>(length));
  }
  if (options.output_format == 1) {
    write_solution_xyz(context.stream, options, text, estimate, solution.status,
                       solution.satellite_count);
  } else {
    write_solution_llh(context.stream, options, text, estimate, solution.status,
                       solution.satellite_count);
  }
}

// Latitude/longitude (degrees, or degrees-minutes-seconds) and ellipsoidal
// height (m) on WGS84, then Q, ns and the north, east and up standard
// deviations (m) from the covariance rotated into the local frame.
void write_solution_llh(std::FILE* stream, const ProcOptions& options, std::string_view time_text,
                        const PositionEstimate& estimate, int status, int satellite_count) {
  const char* sep = options.field_separator.c_str();
  const int time_length = static_cast<int>(time_text.size());
  double pos[3];
  double enu_cov[9];
  ecef_to_geodetic(estimate.position.data(), pos);
  covariance_to_enu(pos, estimate.covariance.data(), enu_cov);
  const double lat = pos[0] * RAD_TO_DEG;
  const double lon = pos[1] * RAD_TO_DEG;
  if (options.lat_lon_dms) {
    const std::array<double, 3> a = degrees_to_dms_for_print(lat, 5);
    const std::array<double, 3> b = degrees_to_dms_for_print(lon, 5);
    std::fprintf(stream, "%.*s%s%4.0f%s%02.0f%s%08.5f%s%4.0f%s%02.0f%s%08.5f", time_length,
                 time_text.data(), sep, a[0], sep, a[1], sep, a[2], sep, b[0], sep, b[1], sep, b[2]);
  } else {
    std::fprintf(stream, "%.*s%s%14.9f%s%14.9f", time_length, time_text.data(), sep, lat, sep, lon);
  }
  std::fprintf(stream, "%s%10.4f%s%3d%s%3d%s%8.4f%s%8.4f%s%8.4f\n", sep, pos[2], sep, status, sep,
               satellite_count, sep, std::sqrt(enu_cov[4]), sep, std::sqrt(enu_cov[0]), sep,
               std::sqrt(enu_cov[8]));
}

// ECEF X, Y, Z (m), Q, ns and the standard deviations of X, Y, Z (m).
void write_solution_xyz(std::FILE* stream, const ProcOptions& options, std::string_view time_text,
                        const PositionEstimate& estimate, int status, int satellite_count) {
  const char* sep = options.field_separator.c_str();
  const double* r = estimate.position.data();
  const double* P = estimate.covariance.data();
  std::fprintf(stream, "%.*s%s%14.4f%s%14.4f%s%14.4f%s%3d%s%3d%s%8.4f%s%8.4f%s%8.4f\n",
               static_cast<int>(time_text.size()), time_text.data(), sep, r[0], sep, r[1], sep, r[2],
               sep, status, sep, satellite_count, sep, std::sqrt(P[0]), sep, std::sqrt(P[4]), sep,
               std::sqrt(P[8]));
}

// One NMEA-0183 GGA sentence: UTC time of day (hhmmss.ss), latitude
// ddmm.mmmmmmm and longitude dddmm.mmmmmmm with hemisphere letters, quality
// (2 = differential for fixed and float carrier-phase solutions, 1 = GPS
// fix for DGPS and single), satellites, altitude above mean sea level
// (ellipsoidal height minus the geoid height) and the geoidal separation (m),
// then "*" and the two-digit hex checksum (exclusive-or of every character
// between "$" and "*") and CR LF. Seconds that would print as 60.00 carry
// into the minutes and hours, and minute fields that would print as 60 carry
// into the degrees, so every field is a valid NMEA value. Minutes are
// zero-padded to ten characters as NMEA readers expect.
void write_solution_gga(std::FILE* stream, const GnssTime& time, const PositionEstimate& estimate,
                        int status, int satellite_count) {
  CalendarEpoch ep{};
  time_to_calendar(gps_to_utc(time), ep);
  double hour = ep[3], minute = ep[4], second = ep[5];
  if (prints_as_sixty(second, 2)) {
    second = 0.0;
    minute += 1.0;
    if (minute >= 60.0) {
      minute -= 60.0;
      hour += 1.0;
      if (hour >= 24.0) hour -= 24.0;  // GGA carries no date
    }
  }
  double pos[3];
  ecef_to_geodetic(estimate.position.data(), pos);
  const double separation = geoid_height(pos);
  const std::array<double, 2> lat = degrees_minutes_for_print(std::fabs(pos[0] * RAD_TO_DEG));
  const std::array<double, 2> lon = degrees_minutes_for_print(std::fabs(pos[1] * RAD_TO_DEG));
  const auto build = [&](char* buffer, std::size_t size) {
    return std::snprintf(buffer, size,
                         "$GPGGA,%02.0f%02.0f%05.2f,%02.0f%010.7f,%s,%03.0f%010.7f,%s,%d,%02d,,%.3f,M,%.3f,M,,,",
                         hour, minute, second, lat[0], lat[1], pos[0] < 0.0 ? "S" : "N", lon[0],
                         lon[1], pos[1] < 0.0 ? "W" : "E", status > 2 ? 1 : 2, satellite_count,
                         pos[2] - separation, separation);
  };
  char stack_text[256];
  std::string heap_text;  // only for absurd magnitudes that do not fit the stack text
  const char* sentence = stack_text;
  const int length = build(stack_text, sizeof stack_text);
  if (length < 0) return;
  if (static_cast<std::size_t>(length) >= sizeof stack_text) {
    heap_text.resize(static_cast<std::size_t>(length) + 1);
    build(heap_text.data(), heap_text.size());
    sentence = heap_text.c_str();
  }
  unsigned checksum = 0;
  for (const char* c = sentence + 1; *c != '\0'; ++c) checksum ^= static_cast<unsigned char>(*c);
  std::fprintf(stream, "%s*%02X%c%c", sentence, checksum, 13, 10);
}

// Degrees, minutes and seconds of an angle a (degrees): degrees = floor(a),
// so a negative angle keeps non-negative minutes and seconds and
// degrees + minutes / 60 + seconds / 3600 gives a back.
std::array<double, 3> degrees_to_dms(double degrees) {
  const double d = std::floor(degrees);
  const double m = std::floor((degrees - d) * 60.0);
  const double s = (degrees - d - m * (1.0 / 60.0)) * 3600.0;
  return {d, m, s};
}

std::array<double, 3> degrees_to_dms_for_print(double degrees, int seconds_decimals) {
  std::array<double, 3> dms = degrees_to_dms(degrees);
  if (prints_as_sixty(dms[2], seconds_decimals)) {
    dms[2] = 0.0;
    dms[1] += 1.0;
    if (dms[1] >= 60.0) {
      dms[1] = 0.0;
      dms[0] += 1.0;
    }
  }
  return dms;
}

}  // namespace kinepost
