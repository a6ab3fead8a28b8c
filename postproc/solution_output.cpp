#include "postproc/solution_output.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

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

// The longest "%.0f" text of a finite double: a sign and 309 integer digits.
constexpr std::size_t MAX_FIXED_INTEGER_TEXT = 310;

constexpr std::uint64_t POWERS_OF_TEN[] = {1,      10,      100,      1000,      10000,
                                           100000, 1000000, 10000000, 100000000, 1000000000};
constexpr int MAX_INTEGER_PRECISION = 9;

// "00" "01" ... "99": the two digits of each number below 100.
constexpr std::array<char, 200> digit_pairs() {
  std::array<char, 200> pairs{};
  for (int n = 0; n < 100; ++n) {
    pairs[static_cast<std::size_t>(2 * n)] = static_cast<char>('0' + n / 10);
    pairs[static_cast<std::size_t>(2 * n + 1)] = static_cast<char>('0' + n % 10);
  }
  return pairs;
}
constexpr std::array<char, 200> DIGIT_PAIRS = digit_pairs();
constexpr double MAX_INTEGER_MAGNITUDE = 1e9;

// |value| * 10^precision rounded to nearest with ties to even, exactly, for a
// finite value below 1e9 in magnitude and 0 to 9 decimals. The double is
// m * 2^-s exactly (m below 2^53, s at least 23 in this range), so the
// scaled value is m * 10^p / 2^s: the product (below 2^83) is formed exactly
// in two 64-bit words and divided by 2^s with a shift, the remainder deciding
// the rounding. The result is at most 10^18.
std::uint64_t scaled_and_rounded(double value, int precision) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const auto exponent = static_cast<int>((bits >> 52) & 0x7ff);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  const std::uint64_t m = exponent == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
  const int s = exponent == 0 ? 1074 : 1075 - exponent;
  const std::uint64_t scale = POWERS_OF_TEN[precision];
  // m * scale = hi * 2^64 + lo; both partial products stay below 2^62.
  const std::uint64_t low = (m & 0xffffffffu) * scale;
  const std::uint64_t high = (m >> 32) * scale;
  const std::uint64_t lo = low + (high << 32);
  const std::uint64_t hi = (high >> 32) + (lo < low ? 1 : 0);
  std::uint64_t q = 0;
  bool round_up = false;  // remainder above half of 2^s, or exactly half and q odd
  if (s < 64) {
    q = (hi << (64 - s)) | (lo >> s);
    const std::uint64_t remainder = lo & ((std::uint64_t{1} << s) - 1);
    const std::uint64_t half = std::uint64_t{1} << (s - 1);
    round_up = remainder > half || (remainder == half && (q & 1) != 0);
  } else if (s == 64) {
    q = hi;
    const std::uint64_t half = std::uint64_t{1} << 63;
    round_up = lo > half || (lo == half && (q & 1) != 0);
  } else if (s < 128) {
    const int t = s - 64;
    q = hi >> t;
    const std::uint64_t remainder_hi = hi & ((std::uint64_t{1} << t) - 1);
    const std::uint64_t half_hi = std::uint64_t{1} << (t - 1);
    round_up = remainder_hi > half_hi || (remainder_hi == half_hi && (lo != 0 || (q & 1) != 0));
  }  // else the product is below half of 2^s: q = 0, rounded down
  return round_up ? q + 1 : q;
}

// The "%.*f" text of a finite value below 1e9 in magnitude with 0 to 9
// decimals, by integer arithmetic instead of a general conversion: the
// digits of scaled_and_rounded with the point set before the last precision
// of them. The sign is that of the double, so -0.0 and negative values that
// round to zero print "-0.000" as printf does. Returns the length written to
// text (at most 21 characters), or 0 when the value or the precision is
// outside that range.
std::size_t fixed_text_by_integers(double value, int precision, char* text) {
  if (!(std::fabs(value) < MAX_INTEGER_MAGNITUDE) || precision < 0 ||
      precision > MAX_INTEGER_PRECISION) {
    return 0;
  }
  const std::uint64_t q = scaled_and_rounded(value, precision);
  const std::uint64_t scale = POWERS_OF_TEN[precision];
  char* out = text;
  if (std::signbit(value)) *out++ = '-';
  out = std::to_chars(out, out + 20, q / scale).ptr;  // the integer part: at most 10 digits
  if (precision > 0) {
    *out++ = '.';
    // The decimals, below 10^9, two at a time from the last.
    auto decimals = static_cast<std::uint32_t>(q % scale);
    int k = precision;
    for (; k >= 2; k -= 2) {
      std::memcpy(out + k - 2, &DIGIT_PAIRS[2 * (decimals % 100)], 2);
      decimals /= 100;
    }
    if (k == 1) out[0] = static_cast<char>('0' + decimals);
    out += precision;
  }
  return static_cast<std::size_t>(out - text);
}

// True when value printed with "%.*f" and the given decimals reads back (by
// strtod) as 60 or more: the case where a seconds (or minutes) field must
// carry into the next unit instead of showing 60. NaN never carries. The
// integer digits of the text decide without reading it back: a text "59.9..."
// with at most 14 decimals is at least 1e-14 below 60, and one with more lies
// within 5e-16 of the double printed, which is at least 2^-47 (7.1e-15, the
// step of doubles below 60) below 60; either way it is nearer to a double
// below 60 than half that step and so reads back below 60.
bool prints_as_sixty(double value, int decimals) {
  if (std::isnan(value)) return false;        // "nan" and "-nan" read back as NaN
  if (std::isinf(value)) return value > 0.0;  // "inf" reads back as infinity
  LineText text;
  text.append_fixed(value, 0, decimals);
  const std::string_view digits = text.view();
  if (digits.front() == '-') return false;  // reads back as zero or less
  const std::string_view whole = digits.substr(0, digits.find('.'));
  // "%f" writes no leading zeros, so three digits or more are 100 or more.
  return whole.size() > 2 || (whole.size() == 2 && whole >= "60");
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

// The calendar text "yyyy/mm/dd hh:mm:ss.sss" with n decimals, the bytes of
// "%04.0f/%02.0f/%02.0f %02.0f:%02.0f:%0*.*f". Same rules as format_time_text
// (a fraction that would print as a whole second carries through the
// calendar first) without allocating, since it runs once per solution line.
void append_calendar_text(LineText& line, GnssTime t, int n) {
  if (n >= 0 && 1.0 - t.fraction < 0.5 / std::pow(10.0, n)) {
    t.seconds += 1;
    t.fraction = 0.0;
  }
  CalendarEpoch ep{};
  time_to_calendar(t, ep);
  line.append_fixed(ep[0], 4, 0, true);
  line.append('/');
  line.append_fixed(ep[1], 2, 0, true);
  line.append('/');
  line.append_fixed(ep[2], 2, 0, true);
  line.append(' ');
  line.append_fixed(ep[3], 2, 0, true);
  line.append(':');
  line.append_fixed(ep[4], 2, 0, true);
  line.append(':');
  line.append_fixed(ep[5], n > 0 ? n + 3 : 2, n > 0 ? n : 0, true);
}

// The time column: calendar text, or "%*.*f" of the seconds of the week.
void append_time_column(LineText& line, const GnssTime& time, const ProcOptions& options) {
  const int decimals = options.time_decimals;
  if (options.time_calendar) {
    append_calendar_text(line, time, decimals);
    return;
  }
  const int width = (decimals > 0 ? decimals + 1 : 0) + 7;
  line.append_fixed(seconds_of_week_for_print(time, decimals), width, decimals);
}

// What "%s" prints of a separator or "%.*s" of a text: up to the first NUL.
std::string_view printed_text(std::string_view text) { return text.substr(0, text.find('\0')); }

std::string_view separator_of(const ProcOptions& options) {
  return std::string_view(options.field_separator.c_str());
}

// The fields after the time column of a latitude/longitude/height line:
// "%s%14.9f%s%14.9f" (or "%s%4.0f%s%02.0f%s%08.5f" twice in the
// degrees-minutes-seconds form), then "%s%10.4f%s%3d%s%3d%s%8.4f%s%8.4f%s%8.4f\n".
void append_llh_fields(LineText& line, const ProcOptions& options, const PositionEstimate& estimate,
                       int status, int satellite_count) {
  const std::string_view sep = separator_of(options);
  double pos[3];
  double enu_cov[9];
  ecef_to_geodetic(estimate.position.data(), pos);
  covariance_to_enu(pos, estimate.covariance.data(), enu_cov);
  const double lat = pos[0] * RAD_TO_DEG;
  const double lon = pos[1] * RAD_TO_DEG;
  if (options.lat_lon_dms) {
    for (const double angle : {lat, lon}) {
      const std::array<double, 3> dms = degrees_to_dms_for_print(angle, 5);
      line.append(sep);
      line.append_fixed(dms[0], 4, 0);
      line.append(sep);
      line.append_fixed(dms[1], 2, 0, true);
      line.append(sep);
      line.append_fixed(dms[2], 8, 5, true);
    }
  } else {
    line.append(sep);
    line.append_fixed(lat, 14, 9);
    line.append(sep);
    line.append_fixed(lon, 14, 9);
  }
  line.append(sep);
  line.append_fixed(pos[2], 10, 4);
  line.append(sep);
  line.append_int(status, 3);
  line.append(sep);
  line.append_int(satellite_count, 3);
  for (const double variance : {enu_cov[4], enu_cov[0], enu_cov[8]}) {
    line.append(sep);
    line.append_fixed(std::sqrt(variance), 8, 4);
  }
  line.append('\n');
}

// The fields after the time column of an ECEF line:
// "%s%14.4f%s%14.4f%s%14.4f%s%3d%s%3d%s%8.4f%s%8.4f%s%8.4f\n".
void append_xyz_fields(LineText& line, const ProcOptions& options, const PositionEstimate& estimate,
                       int status, int satellite_count) {
  const std::string_view sep = separator_of(options);
  const double* r = estimate.position.data();
  const double* P = estimate.covariance.data();
  for (int k = 0; k < 3; ++k) {
    line.append(sep);
    line.append_fixed(r[k], 14, 4);
  }
  line.append(sep);
  line.append_int(status, 3);
  line.append(sep);
  line.append_int(satellite_count, 3);
  for (const double variance : {P[0], P[4], P[8]}) {
    line.append(sep);
    line.append_fixed(std::sqrt(variance), 8, 4);
  }
  line.append('\n');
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
    std::fprintf(stream, "%14s %14s %10s %3s %3s %8s %8s %8s\n", "latitude(deg)", "longitude(deg)",
                 "hight(m)", "Q", "ns", "sdn(m)", "sde(m)", "sdu(m)");
  }
}

}  // namespace

void LineText::grow(std::size_t count) {
  std::string grown(std::max(size_ + count, 2 * capacity_), '\0');
  std::memcpy(grown.data(), data_, size_);
  heap_ = std::move(grown);
  data_ = heap_.data();
  capacity_ = heap_.size();
}

// printf's field rules: a negative width left-justifies with blanks; the zero
// flag pads between the sign and the digits; a text as wide as the field or
// wider is written whole.
void LineText::append_padded(std::string_view body, int width, bool zero_pad) {
  const bool left = width < 0;
  const std::size_t field = left ? std::size_t{0u - static_cast<unsigned>(width)}
                                 : static_cast<std::size_t>(width);
  const std::size_t pad = field > body.size() ? field - body.size() : 0;
  if (pad == 0) {
    append(body);
    return;
  }
  char* out = extend(body.size() + pad);
  if (left) {
    std::memcpy(out, body.data(), body.size());
    std::memset(out + body.size(), ' ', pad);
  } else if (zero_pad) {
    const std::size_t sign = body.front() == '-' ? 1 : 0;
    std::memcpy(out, body.data(), sign);
    std::memset(out + sign, '0', pad);
    std::memcpy(out + sign + pad, body.data() + sign, body.size() - sign);
  } else {
    // The blanks before a right-aligned number: a few, one by one.
    for (std::size_t k = 0; k < pad; ++k) out[k] = ' ';
    std::memcpy(out + pad, body.data(), body.size());
  }
}

// A number right-aligned with blanks (the solution lines' fields) is
// taken with its blanks in one piece from the room before it.
void LineText::append_number(char* text, std::size_t length, int width, bool zero_pad) {
  char* const body = text + BLANK_ROOM;
  if (!zero_pad && width > 0 && static_cast<std::size_t>(width) <= length + BLANK_ROOM) {
    const std::size_t field = std::max(static_cast<std::size_t>(width), length);
    append(std::string_view(body + length - field, field));
    return;
  }
  append_padded(std::string_view(body, length), width, zero_pad);
}

// The digits of printf's "%.*f" (exact decimal expansion of the double, the
// last digit rounded to nearest with ties to even) come from integer
// arithmetic for the ordinary magnitudes and precisions of the solution lines
// and from std::to_chars with a precision (defined to give printf's digits)
// otherwise; the field rules are added by append_padded.
void LineText::append_fixed(double value, int width, int precision, bool zero_pad) {
  if (precision < 0) precision = 6;  // printf takes a negative precision as omitted
  if (std::isnan(value)) {
    append_padded(std::signbit(value) ? "-nan" : "nan", width, false);
    return;
  }
  if (std::isinf(value)) {
    append_padded(value < 0.0 ? "-inf" : "inf", width, false);
    return;
  }
  // Blanks, then every ordinary field's digits; larger texts go to the heap below.
  char text[BLANK_ROOM + 64];
  std::memset(text, ' ', BLANK_ROOM);
  char* const digits = text + BLANK_ROOM;
  const std::size_t length = fixed_text_by_integers(value, precision, digits);
  if (length > 0) {
    append_number(text, length, width, zero_pad);
    return;
  }
  const auto [end, error] =
      std::to_chars(digits, digits + 64, value, std::chars_format::fixed, precision);
  if (error == std::errc{}) {
    append_padded(std::string_view(digits, static_cast<std::size_t>(end - digits)), width,
                  zero_pad);
    return;
  }
  std::string wide(MAX_FIXED_INTEGER_TEXT + 1 + static_cast<std::size_t>(precision), '\0');
  const auto [wide_end, wide_error] = std::to_chars(wide.data(), wide.data() + wide.size(), value,
                                                    std::chars_format::fixed, precision);
  if (wide_error != std::errc{}) return;  // cannot happen: the string holds the longest text
  wide.resize(static_cast<std::size_t>(wide_end - wide.data()));
  append_padded(wide, width, zero_pad);
}

void LineText::append_int(int value, int width, bool zero_pad) {
  char text[BLANK_ROOM + 16];
  std::memset(text, ' ', BLANK_ROOM);
  char* const digits = text + BLANK_ROOM;
  const auto [end, error] = std::to_chars(digits, digits + 16, value);
  (void)error;  // an int always fits 16 characters
  append_number(text, static_cast<std::size_t>(end - digits), width, zero_pad);
}

void LineText::write(std::FILE* stream) const {
  if (size_ > 0) std::fwrite(data_, 1, size_, stream);
}

// Binds the run's open output stream and options for the writers below.
OutputContext set_output_context(std::FILE* stream, const ProcOptions& options) {
  OutputContext context;
  context.stream = stream;
  context.options = options;
  return context;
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
  std::fprintf(stream, "%s mode/obsv : %s/%s%s%s%s\n", COMMENT,
               table_name(MODE_NAMES, options.mode), observation_name(options),
               options.instantaneous_ar ? "/instantaneous AR" : "",
               options.validation_threshold > 0.0 ? "" : "/float",
               table_name(RUN_NAMES, options.solution_type));
  std::fprintf(stream, "%s elev mask : %4.1f deg\n", COMMENT, options.elevation_mask_deg);
  // GPS-only files keep their header; others name their systems in one
  // more comment line, which every reader of the header passes over.
  if (options.systems != SYSTEMS_GPS_ONLY) {
    std::fprintf(stream, "%s systems   : %s\n", COMMENT, system_list_text(options.systems).c_str());
  }
  if (options.mode >= 1) write_reference_position_line(stream, options);
  std::fprintf(stream, "%s\n%s (time=%s,%s Q=1:fix,2:float,4:dgps,5:single,ns=# of sats)\n",
               COMMENT, COMMENT, options.time_utc ? "UTC" : "GPST",
               options.output_format == 1 ? " x/y/z-ecef=WGS84,"
                                          : " lat/lon/height=WGS84/ellipsoidal,");
  write_column_titles(stream, options);
}

std::string system_list_text(int systems) {
  std::string text;
  for (int s = 0; s < GNSS_SYSTEM_COUNT; ++s) {
    if ((systems & system_bit(static_cast<GnssSystem>(s))) == 0) continue;
    if (!text.empty()) text += ',';
    text += system_letter(static_cast<GnssSystem>(s));
  }
  return text;
}

int format_time_column(const GnssTime& time, const ProcOptions& options, char* buffer,
                       std::size_t size) {
  LineText line;
  append_time_column(line, time, options);
  const std::string_view text = line.view();
  if (size > 0) {
    const std::size_t kept = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), kept);
    buffer[kept] = '\0';
  }
  return static_cast<int>(text.size());
}

// One solution line in the context's form: the time column (UTC when
// time_utc is set; seconds of the GPS week or calendar text), then the
// position of the record (fixed_estimate for status 1, estimate otherwise).
// The GGA form builds its own UTC time from the GPS time of the solution.
// The line is assembled on the stack and written with one fwrite.
void write_solution(const OutputContext& context, const Solution& solution) {
  const ProcOptions& options = context.options;
  const PositionEstimate& estimate =
      solution.status == SolutionStatus::Fixed ? solution.fixed_estimate : solution.estimate;
  if (context.tally != nullptr) {
    ++context.tally->written;
    if (solution.status == SolutionStatus::Fixed) ++context.tally->fixed;
  }
  if (options.output_format == 2) {
    write_solution_gga(context.stream, solution.time, estimate, solution.status,
                       solution.satellite_count, options.systems == SYSTEMS_GPS_ONLY ? "GP" : "GN");
    return;
  }
  const GnssTime time = options.time_utc ? gps_to_utc(solution.time) : solution.time;
  LineText line;
  append_time_column(line, time, options);
  if (options.output_format == 1) {
    append_xyz_fields(line, options, estimate, solution.status, solution.satellite_count);
  } else {
    append_llh_fields(line, options, estimate, solution.status, solution.satellite_count);
  }
  line.write(context.stream);
}

// Latitude/longitude (degrees, or degrees-minutes-seconds) and ellipsoidal
// height (m) on WGS84, then Q, ns and the north, east and up standard
// deviations (m) from the covariance rotated into the local frame.
void write_solution_llh(std::FILE* stream, const ProcOptions& options, std::string_view time_text,
                        const PositionEstimate& estimate, int status, int satellite_count) {
  LineText line;
  line.append(printed_text(time_text));
  append_llh_fields(line, options, estimate, status, satellite_count);
  line.write(stream);
}

// ECEF X, Y, Z (m), Q, ns and the standard deviations of X, Y, Z (m).
void write_solution_xyz(std::FILE* stream, const ProcOptions& options, std::string_view time_text,
                        const PositionEstimate& estimate, int status, int satellite_count) {
  LineText line;
  line.append(printed_text(time_text));
  append_xyz_fields(line, options, estimate, status, satellite_count);
  line.write(stream);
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
// zero-padded to ten characters as NMEA readers expect. The bytes are those of
// "$GPGGA,%02.0f%02.0f%05.2f,%02.0f%010.7f,%s,%03.0f%010.7f,%s,%d,%02d,,%.3f,M,%.3f,M,,,"
// followed by "*%02X" and CR LF.
void write_solution_gga(std::FILE* stream, const GnssTime& time, const PositionEstimate& estimate,
                        int status, int satellite_count, const char* talker) {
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
  LineText line;
  line.append('$');
  line.append(talker);
  line.append("GGA,");
  line.append_fixed(hour, 2, 0, true);
  line.append_fixed(minute, 2, 0, true);
  line.append_fixed(second, 5, 2, true);
  line.append(',');
  line.append_fixed(lat[0], 2, 0, true);
  line.append_fixed(lat[1], 10, 7, true);
  line.append(pos[0] < 0.0 ? ",S," : ",N,");
  line.append_fixed(lon[0], 3, 0, true);
  line.append_fixed(lon[1], 10, 7, true);
  line.append(pos[1] < 0.0 ? ",W," : ",E,");
  line.append_int(status > 2 ? 1 : 2, 0);
  line.append(',');
  line.append_int(satellite_count, 2, true);
  line.append(",,");
  line.append_fixed(pos[2] - separation, 0, 3);
  line.append(",M,");
  line.append_fixed(separation, 0, 3);
  line.append(",M,,,");
  unsigned checksum = 0;
  for (const char c : line.view().substr(1)) checksum ^= static_cast<unsigned char>(c);
  constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
  line.append('*');
  line.append(HEX_DIGITS[(checksum >> 4) & 15u]);  // every character is below 256
  line.append(HEX_DIGITS[checksum & 15u]);
  line.append("\r\n");
  line.write(stream);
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
  }
  // 60 minutes come from that carry, or from degrees_to_dms itself for a
  // negative angle so near a whole degree (within 1.1e-16 degrees below 0)
  // that the angle minus its floor rounds to 1.
  if (dms[1] >= 60.0) {
    dms[1] = 0.0;
    dms[0] += 1.0;
  }
  return dms;
}

}  // namespace kinepost
