// Solution file reader and KML 2.0 writer.
#include "kml/kml.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "common/file_identity.hpp"
#include "common/frontend.hpp"
#include "common/geodesy.hpp"
#include "kml/solution_file.hpp"

namespace kinepost {
namespace {

// Length of one degree of arc (m) on a sphere of radius WGS84_A: the scale
// that turns the north and east offsets into degrees. A sphere is enough for
// offsets of a few hundred metres (antenna to marker, site to site).
constexpr double METRES_PER_DEGREE = WGS84_A * PI / 180.0;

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

// The value strtod gives for the field alone. A field of digits with an
// optional leading "-" and one decimal point, the numbers the solution
// writer makes, is converted by from_chars, which rounds exactly as strtod
// does (both to the nearest double) at a fraction of the cost; anything
// else (blanks, "+", exponents, "nan", hexadecimal) goes through strtod on
// a copy of the field.
double field_value(std::string_view text, std::string& copy) {
  bool plain = !text.empty() && text.size() < 64 &&
               std::isdigit(static_cast<unsigned char>(text.back()));
  int points = 0;
  for (std::size_t i = 0; plain && i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      plain = ++points == 1;
    } else if (c == '-') {
      plain = i == 0;
    } else {
      plain = c >= '0' && c <= '9';
    }
  }
  if (plain) {
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size()) return value;
  }
  copy.assign(text);
  return std::strtod(copy.c_str(), nullptr);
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
  // One look-up per character instead of a search of the separator text.
  std::array<bool, 256> is_separator{};
  for (const char* s = separators != nullptr ? separators : ""; *s != '\0'; ++s) {
    is_separator[static_cast<unsigned char>(*s)] = true;
  }
  const auto separates = [&](char c) { return is_separator[static_cast<unsigned char>(c)]; };
  const auto ends_text = [](char c) { return c == '\0' || c == '\r' || c == '\n'; };
  std::string field;
  int count = 0;
  const char* p = text;
  while (count < max_fields) {
    while (!ends_text(*p) && separates(*p)) ++p;
    if (ends_text(*p)) break;
    const char* begin = p;
    while (!ends_text(*p) && !separates(*p)) ++p;
    out[count++] = field_value(std::string_view(begin, static_cast<std::size_t>(p - begin)), field);
  }
  return count;
}

// Degrees, minutes and seconds to degrees. The solution file writes the
// degrees as the floor of the angle and non-negative minutes and seconds
// (-35.5 is written -36 30 00.00000), so the plain sum is the exact inverse
// and no sign handling is wanted.
double dms_to_degrees(double d, double m, double s) { return d + m / 60.0 + s / 3600.0; }

// The reader of every solution form, keeping the positions and quality
// flags of at most MAX_KML_POINTS lines. Returns 0, or -1 when the file
// cannot be opened.
int read_kml_positions(const std::string& path, int input_xyz, int input_dms,
                       const std::string& separators, KmlPositions& positions) {
  SolutionFile file;
  const SolutionForm form{input_xyz, input_dms, separators};
  if (read_solution_file(path, form, static_cast<std::size_t>(MAX_KML_POINTS), file) != 0) {
    return -1;
  }
  KmlPositions read;
  read.points.reserve(file.epochs.size());
  for (const SolutionEpoch& epoch : file.epochs) {
    read.points.push_back(KmlPoint{epoch.latitude, epoch.longitude, epoch.height, epoch.quality});
  }
  if (file.has_reference) {
    read.reference =
        KmlPoint{file.reference_latitude, file.reference_longitude, file.reference_height, 0.0};
    read.has_reference = true;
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
std::string path_with_extension(const std::string& input_path, const std::string& extension) {
  const std::size_t slash = input_path.find_last_of("/\\");
  const std::size_t name_begin = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = input_path.find_last_of('.');
  if (dot != std::string::npos && dot >= name_begin) {
    return input_path.substr(0, dot) + extension;
  }
  return input_path + extension;
}

std::string kml_output_path(const std::string& input_path) {
  return path_with_extension(input_path, ".kml");
}

// Fix green, float orange, the differential classes yellow, single red,
// and white for lines without a flag or with a class of their own.
int kml_quality_colour(double quality) {
  switch (truncated_quality(quality)) {
    case 1: return 2;
    case 2: return 3;
    case 3:
    case 4: return 5;
    case 5: return 4;
    default: return 1;
  }
}

const char* kml_colour_text(int colour) {
  if (colour < 1 || colour > 5) return TRACK_COLOURS[0];
  return TRACK_COLOURS[static_cast<std::size_t>(colour - 1)];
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

void write_kml_track(std::FILE* stream, const std::vector<KmlPoint>& points, const KmlPoint& mean,
                     int track_color, int output_altitude) {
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

namespace {

// write_kml_document without its messages: the conversion reports the
// failure once, through show_message.
int write_document(const std::string& path, const KmlPositions& positions, const KmlPoint& mean,
                   int track_color, int point_color, int output_altitude) {
  UniqueFile stream(std::fopen(path.c_str(), "w"));
  if (!stream) return -1;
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
  if (std::fclose(stream.release()) != 0 || write_failed) return -2;
  return 0;
}

// Lines looked at for a GGA sentence: an NMEA solution file has one on its
// first line already, so a few suffice for any file that is one.
constexpr int GGA_PROBE_LINES = 100;

// True when the file holds an NMEA GGA sentence ("$GPGGA", "$GNGGA", ...)
// at the start of one of its first lines: the NMEA form of a solution file.
bool holds_gga_sentences(const std::string& path) {
  const UniqueFile stream(std::fopen(path.c_str(), "r"));
  if (!stream) return false;
  // The first six characters of each line ("$GPGGA") decide; the rest of a
  // line, however long, is skipped unread.
  std::array<char, 6> start{};
  for (int lines = 0; lines < GGA_PROBE_LINES; ++lines) {
    std::size_t kept = 0;
    int c = std::getc(stream.get());
    if (c == EOF) return false;
    for (; c != EOF && c != '\n'; c = std::getc(stream.get())) {
      if (kept < start.size()) start[kept++] = static_cast<char>(c);
    }
    if (kept == start.size() && start[0] == '$' && std::string_view(start.data() + 3, 3) == "GGA") {
      return true;
    }
  }
  return false;
}

}  // namespace

int write_kml_document(const std::string& path, const KmlPositions& positions, const KmlPoint& mean,
                       int track_color, int point_color, int output_altitude) {
  const int written =
      write_document(path, positions, mean, track_color, point_color, output_altitude);
  if (written != 0) {
    std::fprintf(stderr, written == -1 ? "file open error : %s\n" : "file write error : %s\n",
                 path.c_str());
  }
  return written;
}

KmlConversionResult run_kml_conversion(const std::string& input_path,
                                       const std::string& output_path, const double* offset,
                                       int track_color, int point_color, int input_xyz,
                                       int input_dms, int output_altitude,
                                       const std::string& separators) {
  const std::string kml_path = output_path.empty() ? kml_output_path(input_path) : output_path;
  if (is_folder(input_path)) {
    show_message("position file open error : %s is a folder", input_path.c_str());
    return KmlConversionResult::InputOpenError;
  }
  // Checked before anything is opened for writing: the KML file would
  // replace the very solution it is made from.
  if (same_file(kml_path, input_path)) {
    show_message("error : KML file is the solution file : %s", input_path.c_str());
    return KmlConversionResult::OutputIsInput;
  }
  KmlPositions positions;
  if (read_kml_positions(input_path, input_xyz, input_dms, separators, positions) != 0) {
    show_message("position file open error : %s", input_path.c_str());
    return KmlConversionResult::InputOpenError;
  }
  if (positions.points.empty()) {
    if (holds_gga_sentences(input_path)) {
      show_message(
          "no position data : %s : NMEA GGA files are not converted (their GGA quality "
          "does not tell fixed from float, their heights are above the geoid); convert "
          "the latitude/longitude/height form of the solution instead",
          input_path.c_str());
    } else {
      show_message("no position data : %s", input_path.c_str());
    }
    return KmlConversionResult::NoPositionData;
  }
  const KmlPoint mean = mean_kml_position(positions.points);
  apply_kml_offset(positions, mean, offset);
  const int written =
      write_document(kml_path, positions, mean, track_color, point_color, output_altitude);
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
                              const double* offset, int track_color, int point_color, int input_xyz,
                              int input_dms, int output_altitude, const std::string& separators) {
  run_kml_conversion(input_path, output_path, offset, track_color, point_color, input_xyz,
                     input_dms, output_altitude, separators);
}

}  // namespace kinepost
