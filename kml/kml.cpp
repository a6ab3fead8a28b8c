// Solution file reader and KML 2.0 writer.
#include "kml/kml.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "common/frontend.hpp"
#include "common/geodesy.hpp"

namespace kinepost {
namespace {

// Length of one degree of arc (m) on a sphere of radius WGS84_A: the scale
// that turns the north and east offsets into degrees. A sphere is enough for
// offsets of a few hundred metres (antenna to marker, site to site).
constexpr double METRES_PER_DEGREE = WGS84_A * PI / 180.0;

// A line of the solution file is kept up to this many characters and the
// rest of it skipped. The longest line the solution writer makes (calendar
// time, degrees-minutes-seconds and the longest separator the front ends
// accept, 31 characters, twelve times) is below 500 characters; the cap only
// bounds the memory a hostile file without line ends can take.
constexpr std::size_t MAX_LINE_LENGTH = 4096;

// A data line beginning with a calendar date ("2001/09/04 ") carries it in
// this many leading characters, the blank behind the date included.
constexpr std::size_t CALENDAR_DATE_LENGTH = 11;

// Data lines keep at most this many numbers: time, three coordinates as
// degrees-minutes-seconds (six numbers) plus height, quality.
constexpr int MAX_LINE_FIELDS = 9;

// Track colours 1..5 (KML colour text: alpha, blue, green, red).
constexpr std::array<const char*, 5> TRACK_COLOURS = {"ffffffff", "ff00ff00", "ff00aaff",
                                                      "ff0000ff", "ff00ffff"};

// Icons of the point markers by icon type 1..3; every other type takes the
// last one.
constexpr std::array<const char*, 4> POINT_ICONS = {"pal2/icon18.png", "pal3/icon53.png",
                                                    "pal3/icon49.png", "pal4/icon55.png"};

// Quality classes counted by the statistics: 1 fix, 2 float, 3, 4 DGPS,
// 5 single, 6 "6 and above" (counted, not reported).
constexpr int QUALITY_CLASSES = 6;

struct FileCloser {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// The quality flag truncated toward zero. The flag is read from the file, so
// it may be huge or not a number at all; it is clamped first, because
// converting a double outside the range of int is undefined. NaN counts as 0.
int truncated_quality(double quality) {
  if (std::isnan(quality)) return 0;
  constexpr double LIMIT = 1000.0;
  return static_cast<int>(std::fmax(-LIMIT, std::fmin(LIMIT, quality)));
}

// Reads the next line of stream (up to "\n" or the end of the file) into
// line, without its line end, keeping at most MAX_LINE_LENGTH characters;
// the rest of a longer line is consumed and dropped, so it never comes back
// as a line of its own. A NUL byte is kept, so the line reads as the text
// before it. Reuses line's storage: no allocation once it has grown.
// Returns false at the end of the file when no character was left.
bool read_whole_line(std::FILE* stream, std::string& line) {
  line.clear();
  int c = std::getc(stream);
  if (c == EOF) return false;
  // Stopping rule: the line end or the end of the file.
  for (; c != EOF && c != '\n'; c = std::getc(stream)) {
    if (line.size() < MAX_LINE_LENGTH) line.push_back(static_cast<char>(c));
  }
  return true;
}

// Header and comment lines of a solution file start with "%"; "#" and ";"
// mark comments that users add by hand.
bool is_comment_line(const char* line) {
  return line[0] == '%' || line[0] == '#' || line[0] == ';';
}

// True for a point that is a position KML can show: a finite height, and a
// latitude and longitude within the ranges of KML's coordinate types
// (-90..90 and -180..180 degrees). A line whose numbers give anything else
// (a field of "nan" or 1e400, a damaged or foreign line) holds no position:
// kept, it would print "nan" into the document, or a point off the globe,
// and spoil the mean position that the track's LookAt and the east offset
// use.
bool is_position(const KmlPoint& point) {
  return std::isfinite(point.height) && std::fabs(point.latitude) <= 90.0 &&
         std::fabs(point.longitude) <= 180.0;
}

// Latitude and longitude (degrees) and height (m) of an ECEF position (m).
KmlPoint geodetic_point(const double* ecef) {
  double geodetic[3] = {0.0, 0.0, 0.0};
  ecef_to_geodetic(ecef, geodetic);
  KmlPoint point;
  point.latitude = geodetic[0] * RAD_TO_DEG;
  point.longitude = geodetic[1] * RAD_TO_DEG;
  point.height = geodetic[2];
  return point;
}

// Sets the reference position from the numbers after the first ":" of a
// "ref pos" header line; leaves it as it was when the line has too few, or
// when they are no position (see is_position).
void read_reference_line(const char* line, int input_xyz, int input_dms,
                         const std::string& separators, KmlPositions& positions) {
  const char* colon = std::strchr(line, ':');
  if (colon == nullptr) return;
  double v[7] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  const int k = split_fields(colon + 1, separators.c_str(), v, 7);
  KmlPoint reference;
  if (input_xyz && k >= 3) {
    reference = geodetic_point(v);
  } else if (input_dms && k >= 7) {
    reference.latitude = dms_to_degrees(v[0], v[1], v[2]);
    reference.longitude = dms_to_degrees(v[3], v[4], v[5]);
    reference.height = v[6];
  } else if (k >= 3) {
    reference.latitude = v[0];
    reference.longitude = v[1];
    reference.height = v[2];
  } else {
    return;
  }
  if (!is_position(reference)) return;
  positions.reference = reference;
  positions.has_reference = true;
}

// Reads one data line; appends its point when the line has enough numbers
// and they are a position (see is_position).
void read_data_line(const char* line, int input_xyz, int input_dms,
                    const std::string& separators, std::vector<KmlPoint>& points) {
  // The calendar time form starts with the date; the time of day behind it
  // becomes number 0 like the seconds of week of the other form. A short
  // line that merely looks like a date is skipped only up to its end.
  double date[3];
  if (std::sscanf(line, "%lf/%lf/%lf", &date[0], &date[1], &date[2]) == 3) {
    line += std::min(std::strlen(line), CALENDAR_DATE_LENGTH);
  }
  double v[MAX_LINE_FIELDS] = {};
  const int k = split_fields(line, separators.c_str(), v, MAX_LINE_FIELDS);
  KmlPoint point;
  if (input_xyz && k >= 4) {
    point = geodetic_point(v + 1);
    if (k >= 5) point.quality = v[4];
  } else if (input_dms && k >= 8) {
    point.latitude = dms_to_degrees(v[1], v[2], v[3]);
    point.longitude = dms_to_degrees(v[4], v[5], v[6]);
    point.height = v[7];
    if (k >= 9) point.quality = v[8];
  } else if (k >= 4) {
    point.latitude = v[1];
    point.longitude = v[2];
    point.height = v[3];
    if (k >= 5) point.quality = v[4];
  } else {
    return;
  }
  if (!is_position(point)) return;
  points.push_back(point);
}

// Path of the icon of an icon type below KML_ICON_SERVER.
const char* icon_path(int icon_type) {
  if (icon_type >= 1 && icon_type <= 3) return POINT_ICONS[static_cast<std::size_t>(icon_type - 1)];
  return POINT_ICONS[3];
}

// The height written into a coordinate triple.
double written_height(const KmlPoint& point, int output_altitude) {
  return output_altitude ? point.height : 0.0;
}

}  // namespace

// Fields are the maximal runs of characters that are not separators (so
// leading, trailing and repeated separators make no empty fields); a line end
// ("\r" or "\n") ends the text. Each field is converted by strtod on a copy
// of the field alone, so a conversion never reads into the next field: the
// longest numeric prefix counts, 0.0 when there is none. Returns the number
// of values stored in out (at most max_fields).
int split_fields(const char* text, const char* separators, double* out, int max_fields) {
  if (text == nullptr || out == nullptr || max_fields <= 0) return 0;
  const std::string_view seps = separators != nullptr ? separators : "";
  std::string_view rest(text, std::strcspn(text, "\r\n"));
  std::string field;
  int count = 0;
  while (count < max_fields) {
    const std::size_t begin = rest.find_first_not_of(seps);
    if (begin == std::string_view::npos) break;
    rest.remove_prefix(begin);
    const std::size_t end = std::min(rest.find_first_of(seps), rest.size());
    field.assign(rest.substr(0, end));
    out[count++] = std::strtod(field.c_str(), nullptr);
    rest.remove_prefix(end);
  }
  return count;
}

// Degrees, minutes and seconds to degrees. The solution file writes the
// degrees as the floor of the angle and non-negative minutes and seconds
// (-35.5 is written -36 30 00.00000), so the plain sum is the exact inverse
// and no sign handling is wanted.
double dms_to_degrees(double d, double m, double s) { return d + m / 60.0 + s / 3600.0; }

// Reads the solution file line by line until the end of the file or until
// MAX_KML_POINTS points are stored. Each line is read whole (up to
// MAX_LINE_LENGTH characters): cut into 255-character pieces, the rest of a
// long line (the "inputs" header line with long paths, or a data line with a
// long separator) would be read as a line of its own and draw a false point
// or lose the quality flag. Comment lines ("%", "#", ";") are skipped except
// "ref pos" lines, which set the reference; every other line gives a point
// when it holds enough numbers. Returns 0, or -1 when the file cannot be
// opened.
int read_kml_positions(const std::string& path, int input_xyz, int input_dms,
                       const std::string& separators, KmlPositions& positions) {
  const UniqueFile stream(std::fopen(path.c_str(), "r"));
  if (!stream) return -1;
  KmlPositions read;
  read.points.reserve(1024);
  std::string line;
  line.reserve(256);
  while (read.points.size() < static_cast<std::size_t>(MAX_KML_POINTS) &&
         read_whole_line(stream.get(), line)) {
    if (is_comment_line(line.c_str())) {
      if (std::strstr(line.c_str(), "ref pos") != nullptr) {
        read_reference_line(line.c_str(), input_xyz, input_dms, separators, read);
      }
      continue;
    }
    read_data_line(line.c_str(), input_xyz, input_dms, separators, read.points);
  }
  positions = std::move(read);
  return 0;
}

KmlPoint mean_kml_position(const std::vector<KmlPoint>& points) {
  KmlPoint mean;
  if (points.empty()) return mean;
  for (const KmlPoint& point : points) {
    mean.latitude += point.latitude;
    mean.longitude += point.longitude;
    mean.height += point.height;
  }
  const double n = static_cast<double>(points.size());
  mean.latitude /= n;
  mean.longitude /= n;
  mean.height /= n;
  return mean;
}

// North metres become degrees of latitude by METRES_PER_DEGREE, east metres
// degrees of longitude by METRES_PER_DEGREE shrunk by the cosine of the mean
// latitude (the radius of the parallel). One shift for all points keeps the
// track's shape. A zero offset leaves the positions exactly as read.
void apply_kml_offset(KmlPositions& positions, const KmlPoint& mean, const double* offset_neu) {
  if (offset_neu == nullptr) return;
  if (offset_neu[0] == 0.0 && offset_neu[1] == 0.0 && offset_neu[2] == 0.0) return;
  const double d_latitude = offset_neu[0] / METRES_PER_DEGREE;
  const double d_longitude =
      offset_neu[1] / (std::cos(mean.latitude * DEG_TO_RAD) * METRES_PER_DEGREE);
  const double d_height = offset_neu[2];
  const auto shift = [&](KmlPoint& point) {
    point.latitude += d_latitude;
    point.longitude += d_longitude;
    point.height += d_height;
  };
  for (KmlPoint& point : positions.points) shift(point);
  if (positions.has_reference) shift(positions.reference);
}

// Only a dot inside the file name marks an extension: cutting at a dot of a
// folder name ("data.v2/sol") would write the document into the parent
// folder and replace whatever has that name there.
std::string kml_output_path(const std::string& input_path) {
  const std::size_t slash = input_path.find_last_of("/\\");
  const std::size_t name_begin = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = input_path.find_last_of('.');
  if (dot != std::string::npos && dot >= name_begin) {
    return input_path.substr(0, dot) + ".kml";
  }
  return input_path + ".kml";
}

std::string kml_statistics_text(const std::vector<KmlPoint>& points) {
  std::array<int, QUALITY_CLASSES> counts{};
  for (const KmlPoint& point : points) {
    const int q = truncated_quality(point.quality);
    if (q >= 1) ++counts[static_cast<std::size_t>(std::min(q, QUALITY_CLASSES) - 1)];
  }
  const int n = static_cast<int>(points.size());
  char piece[64];
  std::snprintf(piece, sizeof piece, "n=%d Q=", n);
  std::string text = piece;
  for (int q = 1; q <= 5; ++q) {
    const int count = counts[static_cast<std::size_t>(q - 1)];
    if (count == 0) continue;
    std::snprintf(piece, sizeof piece, "%d:%d(%.1f%%) ", q, count, count * 100.0 / n);
    text += piece;
  }
  return text;
}

void write_kml_track(std::FILE* stream, const std::vector<KmlPoint>& points,
                     const KmlPoint& mean, int track_color, int output_altitude) {
  if (track_color < 1 || track_color > 5) return;
  std::fprintf(stream, "<Placemark>\n");
  std::fprintf(stream, "  <name>Rover Track</name>\n");
  std::fprintf(stream, "  <LookAt>\n");
  std::fprintf(stream, "    <longitude>%14.9f</longitude>\n", mean.longitude);
  std::fprintf(stream, "    <latitude>%14.9f</latitude>\n", mean.latitude);
  std::fprintf(stream, "  </LookAt>\n");
  std::fprintf(stream, "  <Style>\n");
  std::fprintf(stream, "    <LineStyle>\n");
  std::fprintf(stream, "      <color>%s</color>\n",
               TRACK_COLOURS[static_cast<std::size_t>(track_color - 1)]);
  std::fprintf(stream, "    </LineStyle>\n");
  std::fprintf(stream, "  </Style>\n");
  std::fprintf(stream, "  <LineString>\n");
  if (output_altitude) std::fprintf(stream, "    <altitudeMode>absolute</altitudeMode>\n");
  std::fprintf(stream, "    <coordinates>\n");
  for (const KmlPoint& point : points) {
    std::fprintf(stream, "      %14.9f,%14.9f,%6.1f\n", point.longitude, point.latitude,
                 written_height(point, output_altitude));
  }
  std::fprintf(stream, "    </coordinates>\n");
  std::fprintf(stream, "  </LineString>\n");
  std::fprintf(stream, "</Placemark>\n");
}

void write_kml_point(std::FILE* stream, const KmlPoint& point, const std::string& name,
                     double scale, int icon_type, int output_altitude) {
  std::fprintf(stream, "<Placemark>\n");
  if (!name.empty()) std::fprintf(stream, "  <name>%s</name>\n", name.c_str());
  std::fprintf(stream, "  <Style>\n");
  std::fprintf(stream, "    <IconStyle>\n");
  std::fprintf(stream, "      <scale>%.1f</scale>\n", scale);
  std::fprintf(stream, "      <Icon><href>%s%s</href></Icon>\n", KML_ICON_SERVER,
               icon_path(icon_type));
  std::fprintf(stream, "    </IconStyle>\n");
  std::fprintf(stream, "  </Style>\n");
  std::fprintf(stream, "  <Point>\n");
  if (output_altitude) {
    std::fprintf(stream, "    <extrude>1</extrude>\n");
    std::fprintf(stream, "    <altitudeMode>absolute</altitudeMode>\n");
  }
  std::fprintf(stream, "    <coordinates>%14.9f,%14.9f,%6.1f</coordinates>\n", point.longitude,
               point.latitude, written_height(point, output_altitude));
  std::fprintf(stream, "  </Point>\n");
  std::fprintf(stream, "</Placemark>\n");
}

int write_kml_document(const std::string& path, const KmlPositions& positions,
                       const KmlPoint& mean, int track_color, int point_color,
                       int output_altitude) {
  UniqueFile stream(std::fopen(path.c_str(), "w"));
  if (!stream) {
    std::fprintf(stderr, "file open error : %s\n", path.c_str());
    return -1;
  }
  std::FILE* fp = stream.get();
  std::fprintf(fp, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  std::fprintf(fp, "<kml xmlns=\"%s\">\n", KML_NAMESPACE);
  std::fprintf(fp, "<Document>\n");
  if (track_color >= 1 && track_color <= 5) {
    write_kml_track(fp, positions.points, mean, track_color, output_altitude);
  }
  if (point_color >= 1 && point_color <= 5) {
    std::fprintf(fp, "<Folder>\n");
    std::fprintf(fp, "  <name>Rover Position</name>\n");
    for (const KmlPoint& point : positions.points) {
      const int icon_type = point_color == 5 ? truncated_quality(point.quality) + 1 : point_color;
      write_kml_point(fp, point, "", 0.2, icon_type, output_altitude);
    }
    std::fprintf(fp, "</Folder>\n");
  }
  if (positions.has_reference) {
    write_kml_point(fp, positions.reference, "Reference Position", 0.4, 1, output_altitude);
  }
  std::fprintf(fp, "</Document>\n");
  std::fprintf(fp, "</kml>\n");
  // A full disk shows only here: a document cut short must not count as
  // converted.
  const bool write_failed = std::ferror(fp) != 0;
  if (std::fclose(stream.release()) != 0 || write_failed) {
    std::fprintf(stderr, "file write error : %s\n", path.c_str());
    return -2;
  }
  return 0;
}

KmlConversionResult run_kml_conversion(const std::string& input_path,
                                       const std::string& output_path, const double* offset,
                                       int track_color, int point_color, int input_xyz,
                                       int input_dms, int output_altitude,
                                       const std::string& separators) {
  const std::string kml_path = output_path.empty() ? kml_output_path(input_path) : output_path;
  KmlPositions positions;
  if (read_kml_positions(input_path, input_xyz, input_dms, separators, positions) != 0) {
    show_message("position file open error : %s", input_path.c_str());
    return KmlConversionResult::InputOpenError;
  }
  if (positions.points.empty()) {
    show_message("no position data : %s", input_path.c_str());
    return KmlConversionResult::NoPositionData;
  }
  const KmlPoint mean = mean_kml_position(positions.points);
  apply_kml_offset(positions, mean, offset);
  const int written =
      write_kml_document(kml_path, positions, mean, track_color, point_color, output_altitude);
  show_message("converted : %s", kml_statistics_text(positions.points).c_str());
  if (written != 0) {
    // The statistics alone would tell the user that the document exists;
    // the error (shown in red) has the last word.
    show_message(written == -1 ? "file open error : %s" : "file write error : %s",
                 kml_path.c_str());
    return KmlConversionResult::OutputOpenError;
  }
  return KmlConversionResult::Converted;
}

void convert_positions_to_kml(const std::string& input_path, const std::string& output_path,
                              const double* offset, int track_color, int point_color,
                              int input_xyz, int input_dms, int output_altitude,
                              const std::string& separators) {
  run_kml_conversion(input_path, output_path, offset, track_color, point_color, input_xyz,
                     input_dms, output_altitude, separators);
}

}  // namespace kinepost
