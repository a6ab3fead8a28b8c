#include "postproc/header_position.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string_view>

#include "rinex/decoded_input.hpp"

namespace kinepost {
namespace {

constexpr std::size_t LABEL_COLUMN = 60;
constexpr std::size_t FIELD_WIDTH = 14;
// A header is short; a file without END OF HEADER is not read to its end.
constexpr int MAX_HEADER_LINES = 5000;
constexpr std::size_t MAX_HEADER_BYTES = 1 << 20;

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// One whole-field number; false for a blank field or one with other text.
bool parse_field(std::string_view field, double& value) {
  const std::string text(trimmed(field));
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && errno != ERANGE && std::isfinite(value);
}

bool is_label(std::string_view line, std::string_view label) {
  return line.size() > LABEL_COLUMN && trimmed(line.substr(LABEL_COLUMN)) == label;
}

}  // namespace

std::string header_position_of_text(const std::string& text, std::array<double, 3>& position) {
  std::istringstream in(text);
  std::string line;
  for (int n = 0; n < MAX_HEADER_LINES && std::getline(in, line); ++n) {
    if (is_label(line, "END OF HEADER")) break;
    if (!is_label(line, "APPROX POSITION XYZ")) continue;
    std::array<double, 3> xyz{};
    for (std::size_t k = 0; k < 3; ++k) {
      if (!parse_field(std::string_view(line).substr(k * FIELD_WIDTH, FIELD_WIDTH), xyz[k])) {
        return "APPROX POSITION XYZ does not hold three numbers";
      }
    }
    if (xyz[0] == 0.0 && xyz[1] == 0.0 && xyz[2] == 0.0) return "APPROX POSITION XYZ is zero";
    position = xyz;
    return {};
  }
  return "no APPROX POSITION XYZ line in the header";
}

std::string read_header_position(const std::string& path, std::array<double, 3>& position) {
  // Through the reader's decoding layers: a gzip, compress or bzip2 file and
  // a Compact RINEX file give the plain header text.
  std::optional<DecodedInput> input = DecodedInput::open(path);
  if (!input) return "cannot open the file";
  // The header alone: text up to the line of END OF HEADER (or, without
  // one, at most MAX_HEADER_BYTES of it).
  std::string header;
  std::array<char, 4096> block{};
  std::size_t line_start = 0;
  while (header.size() < MAX_HEADER_BYTES) {
    const std::size_t n = input->read(block.data(), block.size());
    header.append(block.data(), n);
    for (std::size_t end; (end = header.find('\n', line_start)) != std::string::npos;
         line_start = end + 1) {
      if (is_label(std::string_view(header).substr(line_start, end - line_start),
                   "END OF HEADER")) {
        header.resize(end + 1);
        return header_position_of_text(header, position);
      }
    }
    if (n < block.size()) break;
  }
  return header_position_of_text(header, position);
}

}  // namespace kinepost
