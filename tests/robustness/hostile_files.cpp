/*
 * Splits observation and navigation texts into records whose single fields can be overwritten in
 * fixed columns, and checks the solution files that a run writes. An edit goes from read_lines
 * through a parse function and a setter to text(), whose result write_text can store; the setters
 * place their values through put_field. TestFolder gives the running test a directory for such
 * files. check_solution_file works on finished text and reports each breach as a non-fatal gtest
 * failure, so one call can report several bad lines.
 */
#include "hostile_files.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/geodesy.hpp"

namespace kinepost::robustness {

// Binary mode keeps carriage returns and arbitrary bytes as they are; a file that cannot be opened
// reads as an empty string.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> read_lines(const std::filesystem::path& path) {
  return split_lines(read_text(path));
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Dropping the carriage return makes CRLF and LF files give equal lines, so column positions
    // and comparisons do not depend on the line ending.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Right-justifies text in width columns from the zero-based col. Longer text is not cut: it runs
// on over the columns that follow, so the caller has to keep it within width where the neighbours
// matter.
void put_field(std::string& line, int col, int width, const std::string& text) {
  std::string field = text;
  if (static_cast<int>(field.size()) < width) {
    field.insert(0, static_cast<std::size_t>(width) - field.size(), ' ');
  }
  const std::size_t end = static_cast<std::size_t>(col) + field.size();
  // Pads a short line with blanks first, since replace throws when col lies beyond the end of the
  // string.
  if (line.size() < end) line.resize(end, ' ');
  line.replace(static_cast<std::size_t>(col), field.size(), field);
}

ObsText ObsText::parse(const std::vector<std::string>& lines) {
  ObsText obs;
  std::size_t i = 0;
  for (; i < lines.size(); ++i) {
    obs.header.push_back(lines[i]);
    // Only the first such line sets the count; on a continuation line the check of code_count
    // keeps the number already read.
    if (lines[i].find("# / TYPES OF OBSERV") != std::string::npos && obs.code_count == 0) {
      obs.code_count = std::atoi(lines[i].substr(0, 6).c_str());
    }
    if (lines[i].find("END OF HEADER") != std::string::npos) {
      ++i;
      break;
    }
  }
  // Must wait until the header is read, because the lines per satellite depend on code_count.
  const int per_sat = obs.lines_per_sat();
  while (i < lines.size()) {
    Epoch epoch;
    epoch.line = lines[i++];
    // The satellite count stands in columns 29 to 31 of the epoch line; substr throws if the line
    // has fewer than 29 characters.
    const int n = std::atoi(epoch.line.substr(29, 3).c_str());
    for (int s = 0; s < n && i < lines.size(); ++s) {
      std::vector<std::string> data;
      // Both loops also stop at the end of the input, so a text cut inside an epoch still parses
      // and its last epoch holds fewer lines.
      for (int k = 0; k < per_sat && i < lines.size(); ++k) data.push_back(lines[i++]);
      epoch.sats.push_back(data);
    }
    obs.epochs.push_back(epoch);
  }
  return obs;
}

std::string ObsText::text() const {
  std::string text = join_lines(header);
  for (const Epoch& epoch : epochs) {
    text += epoch.line + "\n";
    for (const auto& sat : epoch.sats) text += join_lines(sat);
  }
  return text;
}

// Values stand five to a line in 16-column cells, of which the first 14 are written here: code 6
// goes to the second line from column 16. Columns 30 and 31 of that cell keep their content as
// long as value has at most 14 characters. Indices are not checked.
void ObsText::set_value(int epoch, int sat, int code, const std::string& value) {
  auto& lines = epochs[static_cast<std::size_t>(epoch)].sats[static_cast<std::size_t>(sat)];
  put_field(lines[static_cast<std::size_t>(code / 5)], 16 * (code % 5), 14, value);
}

void ObsText::set_time_token(int epoch, int token, const std::string& value) {
  std::string& line = epochs[static_cast<std::size_t>(epoch)].line;
  std::istringstream fields(line.substr(0, 26));
  std::vector<std::string> tokens(6);
  for (std::string& t : tokens) fields >> t;
  tokens[static_cast<std::size_t>(token)] = value;
  // The time has to fit in 26 columns, so the seconds give up digits for the new token:
  // "30.0000000" becomes "30.0". They stay whole when they are the token being set.
  if (tokens[5].size() > 4 && token != 5) tokens[5] = tokens[5].substr(0, 4);  // room
  std::string time;
  for (const std::string& t : tokens) time += " " + t;
  put_field(line, 0, 26, time);
}

NavText NavText::parse(const std::vector<std::string>& lines) {
  NavText nav;
  std::size_t i = 0;
  for (; i < lines.size(); ++i) {
    nav.header.push_back(lines[i]);
    if (lines[i].find("END OF HEADER") != std::string::npos) {
      ++i;
      break;
    }
  }
  // Takes records of eight lines; an incomplete one at the end is left out, and text() will not
  // write it back.
  for (; i + 8 <= lines.size(); i += 8) {
    nav.records.emplace_back(lines.begin() + static_cast<std::ptrdiff_t>(i),
                             lines.begin() + static_cast<std::ptrdiff_t>(i + 8));
  }
  return nav;
}

std::string NavText::text() const {
  std::string text = join_lines(header);
  for (const auto& record : records) text += join_lines(record);
  return text;
}

// Values 0 to 2 follow the first 22 columns of the record's first line, the rest stand four to a
// line from column 3. For k = 8, (8 - 3) / 4 = 1 and (8 - 3) % 4 = 1, which gives the third line,
// column 22.
void NavText::set_value(int record, int k, const std::string& value) {
  auto& lines = records[static_cast<std::size_t>(record)];
  if (k < 3) {
    put_field(lines[0], 22 + 19 * k, 19, value);
  } else {
    put_field(lines[static_cast<std::size_t>(1 + (k - 3) / 4)], 3 + 19 * ((k - 3) % 4), 19, value);
  }
}

// Needs a running test, as current_test_info() is null outside one. The path depends only on the
// test's name, so a second TestFolder in the same test empties the first.
TestFolder::TestFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "-" + info->name();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
  }
  path_ = std::filesystem::temp_directory_path() / ("kinepost-robustness-" + name);
  // Clears what an interrupted earlier run of the same test may have left behind.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TestFolder::~TestFolder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// Repeatable bytes from a xorshift generator: the same size and seed give the same junk, so a
// failing case can be run again.
std::string binary_junk(std::size_t size, unsigned seed) {
  std::string junk(size, '\0');
  // Adding 1 keeps seed 0 from giving state 0, which the shifts could never leave. Seed 0 starts
  // at state 1, and its first byte is 0x21.
  std::uint32_t state = seed * 2654435761u + 1u;
  for (char& c : junk) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state & 0xff);
  }
  return junk;
}

std::array<double, 3> ecef_of(double lat_deg, double lon_deg, double height) {
  const double geodetic[3] = {lat_deg * DEG_TO_RAD, lon_deg * DEG_TO_RAD, height};
  std::array<double, 3> ecef{};
  geodetic_to_ecef(geodetic, ecef.data());
  return ecef;
}

double distance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                   (a[2] - b[2]) * (a[2] - b[2]));
}

namespace {

bool finite_all(const std::vector<double>& values) {
  for (const double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// The whitespace-separated numbers of a line; false when a field is not a
// whole number text (strtod must consume all of it).
bool numbers_of(const std::string& line, std::vector<double>& out) {
  std::istringstream fields(line);
  for (std::string field; fields >> field;) {
    char* end = nullptr;
    // strtod also accepts an overflowing number such as 1e999 and returns infinity, which is why
    // the caller tests finite_all as well.
    const double value = std::strtod(field.c_str(), &end);
    if (end == field.c_str() || *end != '\0') return false;
    out.push_back(value);
  }
  return true;
}

// Works on its own copy, so lowering the case leaves the caller's line as it was; "-NaN" and
// "Infinity" are both found.
bool has_non_finite_text(std::string line) {
  for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return line.find("nan") != std::string::npos || line.find("inf") != std::string::npos;
}

// "$GPGGA,...*hh": the checksum is the exclusive-or of the characters
// between "$" and "*".
bool gga_checksum_ok(const std::string& line) {
  const std::size_t star = line.rfind('*');
  // Two characters must follow the star, so a sentence cut inside its checksum fails. "$A*41"
  // passes: the star is at 2, 2 + 3 equals the size, and the sum of "A" alone is 0x41.
  if (line.empty() || line[0] != '$' || star == std::string::npos || star + 3 > line.size()) {
    return false;
  }
  unsigned sum = 0;
  for (std::size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(line[i]);
  return std::strtoul(line.substr(star + 1, 2).c_str(), nullptr, 16) == sum;
}

}  // namespace

// Lines of the wrong shape are reported and left out of the result, while lines with a value out
// of range are reported but still returned. For output_format 2 only the text and checksum are
// checked, so the result is empty.
std::vector<SolutionLine> check_solution_file(const std::string& text, int output_format) {
  std::vector<SolutionLine> solutions;
  std::istringstream in(text);
  bool in_body = false;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      ADD_FAILURE() << "empty line " << number;
      continue;
    }
    if (line[0] == '%') {
      if (in_body) ADD_FAILURE() << "header line among the solution lines: " << line;
      continue;
    }
    in_body = true;
    if (has_non_finite_text(line)) {
      ADD_FAILURE() << "non-finite number printed in line " << number << ": " << line;
      continue;
    }
    if (output_format == 2) {
      if (!gga_checksum_ok(line)) ADD_FAILURE() << "bad GGA sentence: " << line;
      continue;
    }
    std::vector<double> v;
    // Nine plain numbers are expected, the time being one of them, so a calendar time with slashes
    // or colons is rejected here.
    if (!numbers_of(line, v) || v.size() != 9 || !finite_all(v)) {
      ADD_FAILURE() << "solution line of the wrong shape: " << line;
      continue;
    }
    SolutionLine s;
    s.time = v[0];
    if (output_format == 1) {
      s.position = {v[1], v[2], v[3]};
    } else {
      if (std::fabs(v[1]) > 90.0 || std::fabs(v[2]) > 180.0) {
        ADD_FAILURE() << "latitude/longitude out of range: " << line;
      }
      // Latitude and longitude are turned into ECEF, so callers can compare positions through
      // distance() whichever of the two formats was written.
      s.position = ecef_of(v[1], v[2], v[3]);
    }
    s.quality = static_cast<int>(v[4]);
    s.satellites = static_cast<int>(v[5]);
    s.sigma = {v[6], v[7], v[8]};
    // Time of week in seconds: 7 * 86400 = 604800 is already the next week and therefore out of
    // range.
    if (!(s.time >= 0.0 && s.time < 604800.0)) ADD_FAILURE() << "time of week: " << line;
    if (s.quality != 1 && s.quality != 2 && s.quality != 4 && s.quality != 5) {
      ADD_FAILURE() << "quality flag: " << line;
    }
    if (s.satellites < 4 || s.satellites > 32) ADD_FAILURE() << "satellite count: " << line;
    for (const double sd : s.sigma) {
      if (!(sd >= 0.0)) ADD_FAILURE() << "standard deviation: " << line;
    }
    solutions.push_back(s);
  }
  return solutions;
}

}  // namespace kinepost::robustness
