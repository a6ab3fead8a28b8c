// Reading a solution file epoch by epoch: every line form the solution
// writer makes (latitude/longitude/height in decimal degrees or degrees,
// minutes and seconds, or ECEF X/Y/Z; seconds of week or calendar times;
// any separator characters). The KML conversion takes the positions and the
// quality flags from it; the plots take every column.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace kinepost {

// One data line of a solution file.
struct SolutionEpoch {
  // Seconds of the GPS week for the seconds-of-week form; for the calendar
  // form seconds since 1970-01-01 00:00:00 of the written date and time
  // (GPST or UTC, as the file was written).
  double time = 0.0;
  bool calendar_time = false;  // the line began with a date
  double latitude = 0.0;       // degrees
  double longitude = 0.0;      // degrees
  double height = 0.0;         // m
  double quality = 0.0;        // Q column; 0 when absent
  double satellites = -1.0;    // ns column; -1 when absent
  // The three standard deviation columns as written (m): north, east, up
  // for latitude/longitude lines, X, Y, Z for ECEF lines; -1 when absent.
  std::array<double, 3> sigma = {-1.0, -1.0, -1.0};
};

// The epochs of one file and the reference position of its header.
struct SolutionFile {
  std::vector<SolutionEpoch> epochs;  // file order
  double reference_latitude = 0.0;    // degrees
  double reference_longitude = 0.0;   // degrees
  double reference_height = 0.0;      // m
  bool has_reference = false;         // a "ref pos" line gave a position
  bool truncated = false;             // max_epochs reached before the end
};

// How the numbers of the lines are to be read.
struct SolutionForm {
  int input_xyz = 0;             // ECEF X/Y/Z (m) instead of latitude/longitude/height
  int input_dms = 0;             // latitude and longitude as degrees, minutes, seconds
  std::string separators = " ";  // each character separates fields
};

// Reads the solution file at path: comment lines ("%", "#", ";") are
// skipped except "ref pos" lines, which set the reference (the last one
// counts); every other line with enough numbers to be a position gives one
// epoch. Each line is read whole up to 4096 characters (the rest of a longer
// line is skipped). Stops after max_epochs epochs. Returns 0, or -1 when the
// file cannot be opened (file untouched).
int read_solution_file(const std::string& path, const SolutionForm& form, std::size_t max_epochs,
                       SolutionFile& file);

// The form stated by the header of the file at path: X/Y/Z when the legend
// or column titles name ECEF coordinates, degrees-minutes-seconds when the
// column titles do; fallback (separators included) for what the header does
// not settle or when there is no header.
SolutionForm detect_solution_form(const std::string& path, const SolutionForm& fallback);

}  // namespace kinepost
