/*
 * Rewrites navigation text in one pass over its lines, with a flag that switches from header to
 * body at END OF HEADER. Of the old header only the ionospheric lines are carried over, while the
 * version line is written anew. In the body, the orbit and clock values are copied as text and
 * never parsed, so their digits cannot change.
 */
#include "support/rinex3_nav.hpp"

#include <array>
#include <cstdio>
#include <sstream>

namespace kinepost::testing {

std::string rinex3_of_rinex2(const std::string& text, bool rinex4, const char* line_end) {
  std::istringstream in(text);
  std::string out;
  std::string line;
  bool body = false;
  std::array<std::string, 8> iono;
  // Blank fields keep the columns in place when only one of the two ionospheric lines is present.
  iono.fill(std::string(19, ' '));
  bool have_iono = false;
  out += std::string(rinex4 ? "     4.00" : "     3.04") +
         "           N: GNSS NAV DATA    G: GPS              RINEX VERSION / TYPE" + line_end;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!body) {
      if (line.find("ION ALPHA") != std::string::npos ||
          line.find("ION BETA") != std::string::npos) {
        const bool alpha = line.find("ION ALPHA") != std::string::npos;
        // The four fields as the RINEX 2 reader takes them (11 columns from
        // column 3, 15, ...), each right-aligned in 12 columns.
        std::string l = alpha ? "GPSA " : "GPSB ";
        for (int i = 0; i < 4; ++i) {
          l.push_back(' ');
          l += line.substr(static_cast<std::size_t>(3 + 12 * i), 11);
        }
        l.resize(60, ' ');
        if (!rinex4) out += l + "IONOSPHERIC CORR" + line_end;
        for (int i = 0; i < 4; ++i) {
          // 8 blanks and 11 copied characters make the 19 columns; the fields start at columns 3,
          // 15, 27 and 39.
          std::string field(8, ' ');
          field += line.substr(static_cast<std::size_t>(3 + 12 * i), 11);
          field.resize(19, ' ');
          iono[static_cast<std::size_t>((alpha ? 0 : 4) + i)] = field;
        }
        have_iono = true;
      } else if (line.find("END OF HEADER") != std::string::npos) {
        out += std::string(60, ' ') + "END OF HEADER" + line_end;
        body = true;
        // The record waits until here because it needs the coefficients of both header lines and
        // belongs after the header.
        if (rinex4 && have_iono) {
          // The coefficients as a "> ION" record, each field right-aligned
          // in 19 columns.
          out += std::string("> ION G01 LNAV") + line_end;
          out += "    2000 01 01 00 00 00" + iono[0] + iono[1] + iono[2] + line_end;
          out += "    " + iono[3] + iono[4] + iono[5] + iono[6] + line_end;
          out += "    " + iono[7] + line_end;
        }
      }
      continue;
    }
    // A record's first line has the last PRN digit in column 1, as in " 6" or "16", where an orbit
    // line is blank.
    if (line.size() < 22 || line[1] == ' ') {  // an orbit line
      out += " " + line + line_end;
      continue;
    }
    const int prn = std::stoi(line.substr(0, 2));
    int y = std::stoi(line.substr(2, 3));
    // Years 80 to 99 become 1980 to 1999 and 0 to 79 become 2000 to 2079.
    y += y < 80 ? 2000 : 1900;
    const double sec = std::stod(line.substr(17, 5));
    char head[64];
    std::snprintf(head, sizeof head, "G%02d %04d %02d %02d %02d %02d %02d", prn, y,
                  std::stoi(line.substr(5, 3)), std::stoi(line.substr(8, 3)),
                  std::stoi(line.substr(11, 3)), std::stoi(line.substr(14, 3)),
                  static_cast<int>(sec));
    if (rinex4) {
      char eph[32];
      std::snprintf(eph, sizeof eph, "> EPH G%02d LNAV", prn);
      out += std::string(eph) + line_end;
    }
    // The new head is 23 characters long, so the text from column 22 moves right by one, just as
    // the orbit lines do.
    out += std::string(head) + line.substr(22) + line_end;
  }
  return out;
}

}  // namespace kinepost::testing
