// Conversion of a solution file into a KML 2.0 document for Google Earth.
//
// A solution file (one position per line, "%" header lines) is read into a
// store of points, optionally shifted by a north/east/up offset, and written
// as one track line through all positions, one point marker per position
// (icon by solution quality) and a marker for the reference station named by
// the "ref pos" header line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kinepost {

inline constexpr int MAX_KML_POINTS = 100000;
// Base address of the standard KML icon set.
inline constexpr const char* KML_ICON_SERVER = "https://maps.google.com/mapfiles/kml/";
inline constexpr const char* KML_NAMESPACE = "http://earth.google.com/kml/2.0";

struct KmlPoint {
  double latitude = 0.0;   // degrees
  double longitude = 0.0;  // degrees
  double height = 0.0;     // m
  double quality = 0.0;    // Q column; 0 when absent
};

// Splits text at runs of separator characters; converts up to max_fields
// fields; returns how many were stored.
int split_fields(const char* text, const char* separators, double* out, int max_fields);
double dms_to_degrees(double d, double m, double s);

// offset: north, east, up (m). Reports through show_message.
void convert_positions_to_kml(const std::string& input_path, const std::string& output_path,
                              const double* offset, int track_color, int point_color, int input_xyz,
                              int input_dms, int output_altitude, const std::string& separators);

// ---------------------------------------------------------------------------
// The steps of the conversion, for front ends that need the outcome and for
// tests.

// What one conversion did. Converted: the KML file is written. The three
// failures leave no (complete) KML file behind.
enum class KmlConversionResult {
  Converted,
  InputOpenError,   // "position file open error : %s"
  NoPositionData,   // "no position data : %s"
  OutputOpenError,  // the KML file could not be opened or written
  OutputIsInput,    // the KML file is the solution file (any name of it); nothing written
};

// Same conversion and messages as convert_positions_to_kml; returns the
// outcome instead of only reporting it. Refused before anything is written:
// a folder as the solution file, and a KML file that is the solution file
// (the same path, another path to it, a symbolic or hard link). A file of
// NMEA GGA sentences is not converted (its quality flag does not tell fixed
// from float, its heights are above the geoid); the no-position-data message
// then says so. A KML file that cannot be written is reported once, after
// the statistics.
KmlConversionResult run_kml_conversion(const std::string& input_path,
                                       const std::string& output_path, const double* offset,
                                       int track_color, int point_color, int input_xyz,
                                       int input_dms, int output_altitude,
                                       const std::string& separators);

// The positions of one solution file.
struct KmlPositions {
  std::vector<KmlPoint> points;  // file order, at most MAX_KML_POINTS
  KmlPoint reference;            // from the last "ref pos" header line (quality unused)
  bool has_reference = false;    // a "ref pos" line gave a position
};

// Reads the solution file at path (latitude/longitude/height in decimal
// degrees or degrees-minutes-seconds, or ECEF X/Y/Z in metres when input_xyz
// is non-zero; separators: each character separates fields) with
// read_solution_file (kml/solution_file.hpp), keeping the positions and
// quality flags of the first MAX_KML_POINTS lines. Each line is read whole;
// beyond 4096 characters the rest of a line is skipped. Returns 0, or -1
// when the file cannot be opened (positions untouched).
int read_kml_positions(const std::string& path, int input_xyz, int input_dms,
                       const std::string& separators, KmlPositions& positions);

// Mean latitude, longitude (degrees) and height (m) of the points; all zero
// for an empty list.
KmlPoint mean_kml_position(const std::vector<KmlPoint>& points);

// Shifts every point, and the reference when one was read, by offset_neu
// (north, east, up in metres), turning north and east into degrees on a
// sphere of radius WGS84_A at the mean latitude of mean.
void apply_kml_offset(KmlPositions& positions, const KmlPoint& mean, const double* offset_neu);

// The KML path for an empty output path: the input path with the extension
// of its file name replaced by ".kml", or ".kml" appended when the file name
// has no dot. Dots in folder names do not count.
std::string kml_output_path(const std::string& input_path);
// The same rule with any extension (".png"; the dot included).
std::string path_with_extension(const std::string& input_path, const std::string& extension);

// The colour (1..5 of the track colour table: white, green, orange, red,
// yellow) that stands for a solution quality flag wherever a picture tells
// the classes apart: 1 fix green, 2 float orange, 3 and 4 (differential)
// yellow, 5 single red, any other flag white.
int kml_quality_colour(double quality);
// KML colour text ("aabbggrr") of a colour 1..5; white for other values.
const char* kml_colour_text(int colour);

// "n=%d Q=" and "%d:%d(%.1f%%) " for each quality class 1..5 present.
std::string kml_statistics_text(const std::vector<KmlPoint>& points);

// The track placemark: a line string through the points in file order in
// colour track_color (1..5), looking at mean. output_altitude non-zero writes
// heights and the absolute altitude mode, zero writes height 0.0.
void write_kml_track(std::FILE* stream, const std::vector<KmlPoint>& points, const KmlPoint& mean,
                     int track_color, int output_altitude);

// One point placemark; an empty name writes no name element. scale is the
// icon scale; icon_type 1..3 select the icons of the quality classes, any
// other value the last icon.
void write_kml_point(std::FILE* stream, const KmlPoint& point, const std::string& name,
                     double scale, int icon_type, int output_altitude);

// Writes the whole document to path (replacing an existing file): track when
// track_color is 1..5, point markers when point_color is 1..5 (5: icon by
// quality), the reference marker when positions has one. Returns 0; -1
// after "file open error : %s\n" on stderr when the file cannot be opened;
// -2 after "file write error : %s\n" when writing or closing it fails.
int write_kml_document(const std::string& path, const KmlPositions& positions, const KmlPoint& mean,
                       int track_color, int point_color, int output_altitude);

}  // namespace kinepost
