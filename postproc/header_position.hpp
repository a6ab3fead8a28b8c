// The approximate marker position an observation file's header gives.
#pragma once

#include <array>
#include <string>

namespace kinepost {

// Reads the header of a RINEX 2 or 3 observation file (also compressed or
// Compact RINEX, as the reader takes them) up to END OF HEADER
// and takes the "APPROX POSITION XYZ" line: three F14.4 fields, ECEF X, Y, Z
// in metres. Returns an empty text with position set, or the reason it
// cannot (the file cannot be opened; the header has no such line; the line's
// fields are not three numbers; the position is zero) with position
// untouched. Network stations carry good positions there; receivers often
// write zeros or an old fix.
std::string read_header_position(const std::string& path, std::array<double, 3>& position);

// The same over the text of a file already in memory.
std::string header_position_of_text(const std::string& text, std::array<double, 3>& position);

}  // namespace kinepost
