// Line-by-line reader of the solution file forms.
#include "kml/solution_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/geodesy.hpp"
#include "common/gtime.hpp"
#include "kml/kml.hpp"

namespace kinepost {
namespace {

// A line of the solution file is kept up to this many characters and the
// rest of it skipped. The longest line the solution writer makes (calendar
// time, degrees-minutes-seconds and the longest separator the front ends
// accept, 31 characters, twelve times) is below 500 characters; the cap only
// bounds the memory a hostile file without line ends can take.
constexpr std::size_t MAX_LINE_LENGTH = 4096;

// A data line beginning with a calendar date ("2001/09/04 ") carries it in
// this many leading characters, the blank behind the date included.
constexpr std::size_t CALENDAR_DATE_LENGTH = 11;

// The numbers that decide where a line's position stands: time, three
// coordinates as degrees-minutes-seconds (six numbers) plus height, quality.
// The columns behind them (satellites, three standard deviations) never
// change how a line is read.
constexpr int POSITION_FIELDS = 9;
// Every number of the longest line form: the above plus ns and three sigmas.
constexpr int MAX_LINE_FIELDS = POSITION_FIELDS + 4;

// Only the leading header lines are looked at for the form.
constexpr int MAX_HEADER_LINES = 64;

struct FileCloser {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Reads the next line of stream (up to "\n" or the end of the file) into
// line, without its line end, keeping at most MAX_LINE_LENGTH characters;
// the rest of a longer line is consumed and dropped, so it never comes back
// as a line of its own. A NUL byte is kept, so the line reads as the text
// before it. Reuses line's storage: no allocation once it has grown.
// Returns false at the end of the file when no character was left.
bool read_whole_line(std::FILE* stream, std::string& line) {
  line.clear();
  // The stream belongs to this reader alone: no locking per character.
  int c = getc_unlocked(stream);
  if (c == EOF) return false;
  // Stopping rule: the line end or the end of the file.
  for (; c != EOF && c != '\n'; c = getc_unlocked(stream)) {
    if (line.size() < MAX_LINE_LENGTH) line.push_back(static_cast<char>(c));
  }
  return true;
}

// Header and comment lines of a solution file start with "%"; "#" and ";"
// mark comments that users add by hand.
bool is_comment_line(const char* line) {
  return line[0] == '%' || line[0] == '#' || line[0] == ';';
}

// True for a position that a map can show: a finite height, and a latitude
// and longitude within -90..90 and -180..180 degrees. A line whose numbers
// give anything else (a field of "nan" or 1e400, a damaged or foreign line)
// holds no position: kept, it would print "nan" into a KML document, or a
// point off the globe, and spoil every mean and every axis range.
bool is_position(double latitude, double longitude, double height) {
  return std::isfinite(height) && std::fabs(latitude) <= 90.0 && std::fabs(longitude) <= 180.0;
}

// Latitude and longitude (degrees) and height (m) of an ECEF position (m).
std::array<double, 3> geodetic_degrees(const double* ecef) {
  double geodetic[3] = {0.0, 0.0, 0.0};
  ecef_to_geodetic(ecef, geodetic);
  return {geodetic[0] * RAD_TO_DEG, geodetic[1] * RAD_TO_DEG, geodetic[2]};
}

// Sets the reference position from the numbers after the first ":" of a
// "ref pos" header line; leaves it as it was when the line has too few, or
// when they are no position (see is_position).
void read_reference_line(const char* line, const SolutionForm& form, SolutionFile& file) {
  const char* colon = std::strchr(line, ':');
  if (colon == nullptr) return;
  double v[7] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  const int k = split_fields(colon + 1, form.separators.c_str(), v, 7);
  std::array<double, 3> position{};
  if (form.input_xyz && k >= 3) {
    position = geodetic_degrees(v);
  } else if (form.input_dms && k >= 7) {
    position = {dms_to_degrees(v[0], v[1], v[2]), dms_to_degrees(v[3], v[4], v[5]), v[6]};
  } else if (k >= 3) {
    position = {v[0], v[1], v[2]};
  } else {
    return;
  }
  if (!is_position(position[0], position[1], position[2])) return;
  file.reference_latitude = position[0];
  file.reference_longitude = position[1];
  file.reference_height = position[2];
  file.has_reference = true;
}

// Three numbers separated by "/" at the start of text ("2001/09/04"), read
// as sscanf with "%lf/%lf/%lf" reads them: blanks before each number
// skipped, nothing between a number and its "/".
bool read_date(const char* text, double* date) {
  if (std::strchr(text, '/') == nullptr) return false;  // the seconds-of-week form
  for (int k = 0; k < 3; ++k) {
    char* end = nullptr;
    date[k] = std::strtod(text, &end);
    if (end == text) return false;
    if (k < 2 && *end != '/') return false;
    text = end + 1;
  }
  return true;
}

// Hours, minutes and seconds of "10:00:00.000" (blanks before each number
// allowed); false unless all three are there.
bool read_clock(const char* text, double* hms) {
  for (int k = 0; k < 3; ++k) {
    char* end = nullptr;
    hms[k] = std::strtod(text, &end);
    if (end == text) return false;
    if (k < 2 && *end != ':') return false;
    text = end + 1;
  }
  return true;
}

// Seconds since 1970 of the date and time at the start of a calendar line
// ("2001/09/04 10:00:00.000"); the time of day counts as 0 when it cannot be
// read.
double calendar_seconds(const double* date, const char* time_of_day) {
  CalendarEpoch epoch = {date[0], date[1], date[2], 0.0, 0.0, 0.0};
  double hms[3] = {0.0, 0.0, 0.0};
  if (read_clock(time_of_day, hms) && std::isfinite(hms[0]) && std::isfinite(hms[1]) &&
      std::isfinite(hms[2])) {
    epoch[3] = hms[0];
    epoch[4] = hms[1];
  } else {
    hms[2] = 0.0;
  }
  // The second goes in separately: time_from_calendar keeps only its
  // fraction's sign, while the written second may hold any value.
  const GnssTime t = time_from_calendar(epoch);
  return static_cast<double>(t.seconds) + t.fraction + hms[2];
}

// Reads one data line; appends its epoch when the line has enough numbers
// and they are a position (see is_position).
void read_data_line(const char* line, const SolutionForm& form,
                    std::vector<SolutionEpoch>& epochs) {
  SolutionEpoch epoch;
  // The calendar time form starts with the date; the time of day behind it
  // becomes number 0 like the seconds of week of the other form. A short
  // line that merely looks like a date is skipped only up to its end.
  double date[3];
  if (read_date(line, date)) {
    line += std::min(std::strlen(line), CALENDAR_DATE_LENGTH);
    epoch.calendar_time = true;
    epoch.time = std::isfinite(date[0] + date[1] + date[2]) ? calendar_seconds(date, line) : 0.0;
  }
  double v[MAX_LINE_FIELDS] = {};
  const int all = split_fields(line, form.separators.c_str(), v, MAX_LINE_FIELDS);
  const int k = std::min(all, POSITION_FIELDS);
  if (!epoch.calendar_time) epoch.time = v[0];
  int next = 0;  // the number behind the quality flag
  if (form.input_xyz && k >= 4) {
    const auto g = geodetic_degrees(v + 1);
    epoch.latitude = g[0];
    epoch.longitude = g[1];
    epoch.height = g[2];
    next = 5;
  } else if (form.input_dms && k >= 8) {
    epoch.latitude = dms_to_degrees(v[1], v[2], v[3]);
    epoch.longitude = dms_to_degrees(v[4], v[5], v[6]);
    epoch.height = v[7];
    next = 9;
  } else if (k >= 4) {
    epoch.latitude = v[1];
    epoch.longitude = v[2];
    epoch.height = v[3];
    next = 5;
  } else {
    return;
  }
  if (!is_position(epoch.latitude, epoch.longitude, epoch.height)) return;
  if (all >= next) epoch.quality = v[next - 1];
  if (all >= next + 1) epoch.satellites = v[next];
  if (all >= next + 4) epoch.sigma = {v[next + 1], v[next + 2], v[next + 3]};
  epochs.push_back(epoch);
}

}  // namespace

// Each line is read whole (up to MAX_LINE_LENGTH characters): cut into
// 255-character pieces, the rest of a long line (the "inputs" header line
// with long paths, or a data line with a long separator) would be read as a
// line of its own and draw a false point or lose the quality flag.
int read_solution_file(const std::string& path, const SolutionForm& form, std::size_t max_epochs,
                       SolutionFile& file) {
  const UniqueFile stream(std::fopen(path.c_str(), "r"));
  if (!stream) return -1;
  SolutionFile read;
  read.epochs.reserve(std::min<std::size_t>(max_epochs, 1024));
  std::string line;
  line.reserve(256);
  while (read.epochs.size() < max_epochs && read_whole_line(stream.get(), line)) {
    if (is_comment_line(line.c_str())) {
      if (std::strstr(line.c_str(), "ref pos") != nullptr) {
        read_reference_line(line.c_str(), form, read);
      }
      continue;
    }
    read_data_line(line.c_str(), form, read.epochs);
  }
  // Full: the file is cut when a later line would have given an epoch. The
  // header lines behind that point are not read, as before the limit.
  std::vector<SolutionEpoch> probe;
  while (read.epochs.size() >= max_epochs && probe.empty() && read_whole_line(stream.get(), line)) {
    if (!is_comment_line(line.c_str())) read_data_line(line.c_str(), form, probe);
  }
  read.truncated = !probe.empty();
  file = std::move(read);
  return 0;
}

// The writer's legend line names "x/y/z-ecef" and its column titles
// "x-ecef(m)"; the degrees-minutes-seconds titles read "latitude(d'\")" and
// the decimal ones "latitude(deg)".
SolutionForm detect_solution_form(const std::string& path, const SolutionForm& fallback) {
  SolutionForm form = fallback;
  const UniqueFile stream(std::fopen(path.c_str(), "r"));
  if (!stream) return form;
  std::string line;
  for (int n = 0; n < MAX_HEADER_LINES && read_whole_line(stream.get(), line); ++n) {
    if (!is_comment_line(line.c_str())) break;
    const char* text = line.c_str();
    if (std::strstr(text, "x/y/z-ecef") != nullptr || std::strstr(text, "x-ecef(m)") != nullptr) {
      form.input_xyz = 1;
      form.input_dms = 0;
    } else if (std::strstr(text, "latitude(d'") != nullptr) {
      form.input_xyz = 0;
      form.input_dms = 1;
    } else if (std::strstr(text, "latitude(deg)") != nullptr) {
      form.input_xyz = 0;
      form.input_dms = 0;
    }
  }
  return form;
}

}  // namespace kinepost
