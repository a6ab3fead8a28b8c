// Conversion of a solution file into a KML 2.0 document for Google Earth.
#pragma once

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
                              const double* offset, int track_color, int point_color,
                              int input_xyz, int input_dms, int output_altitude,
                              const std::string& separators);

}  // namespace kinepost
