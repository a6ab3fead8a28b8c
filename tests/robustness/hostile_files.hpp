// Helpers of the hostile-input tests: RINEX 2 texts held as lines so that a
// test can damage one field, one line or one record of a real file, and the
// checks that a solution file written from damaged input holds nothing
// false.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/records.hpp"

namespace kinepost::robustness {

// The lines of a text or a text file, line ends ("\n", "\r\n") removed.
std::vector<std::string> split_lines(const std::string& text);
std::vector<std::string> read_lines(const std::filesystem::path& path);
std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);
std::string join_lines(const std::vector<std::string>& lines);

// Puts text into line at column col, padded with blanks to width characters
// on the left (right-justified, as FORTRAN writes numbers); the line is
// extended with blanks when it is shorter. A text longer than width
// overwrites the columns after the field.
void put_field(std::string& line, int col, int width, const std::string& text);

// A RINEX 2 observation file: header lines, then epochs, each an epoch line
// (with its continuation lines) and the data lines of its satellites. Only
// files whose epochs all carry observations (flag 0 or 1) with at most 12
// satellites per epoch line are modelled; that is what the tests damage.
struct ObsText {
  std::vector<std::string> header;  // through "END OF HEADER"
  struct Epoch {
    std::string line;                            // the epoch line
    std::vector<std::vector<std::string>> sats;  // data lines per satellite
  };
  std::vector<Epoch> epochs;
  int code_count = 0;

  static ObsText parse(const std::vector<std::string>& lines);
  std::string text() const;
  int lines_per_sat() const { return (code_count + 4) / 5; }
  // The value field of code j (F14.3) on the data lines of one satellite.
  void set_value(int epoch, int sat, int code, const std::string& value);
  // Token k (0 year ... 5 second) of the epoch time in columns 0-25; the time
  // is rewritten with single blanks, right-justified in its 26 columns.
  void set_time_token(int epoch, int token, const std::string& value);
};

// A RINEX 2 GPS navigation file: header lines and records of eight lines.
struct NavText {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> records;

  static NavText parse(const std::vector<std::string>& lines);
  std::string text() const;
  // Value d_k (0..30, RINEX 2.11 table A4) of record r (D19.12).
  void set_value(int record, int k, const std::string& value);
};

// A folder of its own for the running test (named after it, so that tests
// run in parallel processes never share files), removed at the end.
class TestFolder {
 public:
  TestFolder();
  ~TestFolder();
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Deterministic junk: size bytes of every value 0..255 from a fixed seed.
std::string binary_junk(std::size_t size, unsigned seed);

// One solution line read back from a file of the lat/lon/height (degrees)
// or X/Y/Z form with blank separators and seconds-of-week time.
struct SolutionLine {
  double time = 0.0;                 // seconds of the GPS week
  std::array<double, 3> position{};  // ECEF (m)
  int quality = 0;
  int satellites = 0;
  std::array<double, 3> sigma{};  // standard deviations (m)
};

// The checks that a solution file holds nothing false, for the forms this
// test writes: latitude/longitude/height in degrees (output_format 0, no
// DMS) and X/Y/Z (1), seconds-of-week time, blank separators; and NMEA GGA
// (2), whose lines are checked for their checksum and finite fields.
// Returns the solution lines, or adds a GoogleTest failure naming the line
// that is false: a number that is not finite, a latitude or longitude out of
// range, a quality that is none of 1, 2, 4, 5, a satellite count outside
// 4..32 (fewer than four satellites give no position), a negative or
// non-finite standard deviation, a line of the wrong shape, or a header line
// ("%") among the solution lines.
std::vector<SolutionLine> check_solution_file(const std::string& text, int output_format);

// ECEF (m) of latitude, longitude (degrees) and ellipsoidal height (m).
std::array<double, 3> ecef_of(double lat_deg, double lon_deg, double height);
double distance(const std::array<double, 3>& a, const std::array<double, 3>& b);

}  // namespace kinepost::robustness
