// The KML conversion on hostile solution files: empty, binary junk, NUL
// bytes, lines of 10,000 characters, numbers that are no numbers (1e400,
// NaN) in every field, a RINEX file given as the solution file. Each either
// reports "no position data" and writes no document, or writes one that
// holds nothing false: every coordinate a finite number within the ranges
// KML defines (longitude -180..180, latitude -90..90 degrees), one placemark
// per position that the file really gives, and the LookAt at the mean of
// those positions.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/frontend.hpp"
#include "hostile_files.hpp"
#include "kml/kml.hpp"
#include "support/data_dir.hpp"

namespace kinepost::robustness {
namespace {

namespace fs = std::filesystem;

const fs::path FIXTURES = KINEPOST_ROBUSTNESS_FIXTURES;

// The reading form of a case, as the conversion dialog passes it.
enum class Form { Llh, Xyz, Dms };

struct Conversion {
  KmlConversionResult result;
  std::vector<std::string> messages;
  std::string document;  // empty when none was written
};

Conversion convert(const TestFolder& folder, const std::string& text, Form form) {
  const fs::path in = folder.path() / "sol.pos";
  const fs::path out = folder.path() / "sol.kml";
  write_text(in, text);
  fs::remove(out);
  Conversion c;
  const double offset[3] = {0.0, 0.0, 0.0};
  {
    const ScopedFrontEnd front(
        {[&c](const std::string& m) { c.messages.push_back(m); }, [](int) { return 0; }});
    c.result = run_kml_conversion(in.string(), out.string(), offset, 2, 5, form == Form::Xyz,
                                  form == Form::Dms, 1, " ");
  }
  if (fs::exists(out)) c.document = read_text(out);
  return c;
}

// The coordinate triples (longitude, latitude, height) of a document: the
// track's lines and the point placemarks' <coordinates> elements; and the
// LookAt longitude and latitude.
struct Document {
  std::vector<std::array<double, 3>> track;
  std::vector<std::array<double, 3>> points;  // rover points and reference
  std::vector<double> look_at;
};

Document parse_document(const std::string& kml) {
  Document d;
  std::istringstream in(kml);
  bool in_track = false;
  const auto triple = [](const std::string& text) {
    std::array<double, 3> t{};
    std::istringstream fields(text);
    char comma = 0;
    fields >> t[0] >> comma >> t[1] >> comma >> t[2];
    if (!fields) t = {NAN, NAN, NAN};
    return t;
  };
  for (std::string line; std::getline(in, line);) {
    const std::size_t open = line.find("<coordinates>");
    if (open != std::string::npos && line.find("</coordinates>") != std::string::npos) {
      d.points.push_back(triple(line.substr(open + 13)));
    } else if (open != std::string::npos) {
      in_track = true;
    } else if (line.find("</coordinates>") != std::string::npos) {
      in_track = false;
    } else if (in_track) {
      d.track.push_back(triple(line));
    } else if (line.find("<longitude>") != std::string::npos ||
               line.find("<latitude>") != std::string::npos) {
      d.look_at.push_back(std::strtod(line.substr(line.find('>') + 1).c_str(), nullptr));
    }
  }
  return d;
}

bool has_non_finite_text(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text.find("nan") != std::string::npos || text.find("inf") != std::string::npos;
}

// The checks of every conversion: a document only when the result says so,
// no text that is not a number, every coordinate within KML's ranges, and
// expected_points rover positions (-1: any number).
void check_conversion(const Conversion& c, int expected_points) {
  if (c.result == KmlConversionResult::NoPositionData) {
    EXPECT_TRUE(c.document.empty()) << "a document for a file without positions";
    ASSERT_FALSE(c.messages.empty());
    EXPECT_EQ(c.messages.back().rfind("no position data : ", 0), 0u) << c.messages.back();
    EXPECT_TRUE(expected_points <= 0) << "positions lost";
    return;
  }
  ASSERT_EQ(c.result, KmlConversionResult::Converted);
  ASSERT_FALSE(c.document.empty());
  EXPECT_FALSE(has_non_finite_text(c.document)) << c.document;
  const Document d = parse_document(c.document);
  if (expected_points >= 0) {
    EXPECT_EQ(static_cast<int>(d.track.size()), expected_points);
  }
  EXPECT_GE(d.points.size(), d.track.size());  // one per point, plus the reference
  for (const auto& list : {d.track, d.points}) {
    for (const auto& t : list) {
      EXPECT_TRUE(std::isfinite(t[0]) && std::isfinite(t[1]) && std::isfinite(t[2]));
      EXPECT_LE(std::fabs(t[0]), 180.0) << "longitude";
      EXPECT_LE(std::fabs(t[1]), 90.0) << "latitude";
    }
  }
  for (const double v : d.look_at) EXPECT_TRUE(std::isfinite(v)) << "LookAt";
}

std::string fixture(const char* name) { return read_text(FIXTURES / name); }

// The data lines (not "%" lines) of a solution text, and its header lines.
std::vector<std::string> data_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (const std::string& l : split_lines(text)) {
    if (!l.empty() && l[0] != '%') lines.push_back(l);
  }
  return lines;
}

std::string header_of(const std::string& text) {
  std::string header;
  for (const std::string& l : split_lines(text)) {
    if (!l.empty() && l[0] == '%') header += l + "\n";
  }
  return header;
}

// Replaces the whitespace-separated field i (0 = first) of a line.
std::string with_field(const std::string& line, std::size_t i, const std::string& value) {
  std::istringstream in(line);
  std::vector<std::string> fields;
  for (std::string f; in >> f;) fields.push_back(f);
  fields.at(i) = value;
  std::string out;
  for (const std::string& f : fields) out += (out.empty() ? "" : "   ") + f;
  return out;
}

struct WholeFileCase {
  const char* name;
  std::string text;
  Form form;
  int points;  // rover positions the file gives; -1 any, 0 none
};

void PrintTo(const WholeFileCase& c, std::ostream* os) { *os << c.name; }

std::vector<WholeFileCase> whole_file_cases() {
  const std::string llh = fixture("solution_llh_kinematic.pos");
  const int n = static_cast<int>(data_lines(llh).size());
  std::string with_nuls = llh;
  with_nuls.insert(with_nuls.find("\n 2076") + 1, std::string(5, '\0'));  // before a data line
  std::string long_lines = header_of(llh) + std::string(10000, 'x') + "\n";
  for (const std::string& l : data_lines(llh))
    long_lines += l + "\n% " + std::string(10000, '%') + "\n";
  return {
      {"empty", "", Form::Llh, 0},
      {"only_header", header_of(llh), Form::Llh, 0},
      {"binary_junk_llh", binary_junk(20000, 7), Form::Llh, -1},
      {"binary_junk_xyz", binary_junk(20000, 8), Form::Xyz, -1},
      {"binary_junk_dms", binary_junk(20000, 9), Form::Dms, -1},
      // A line cut at a NUL byte reads as the text before it.
      {"nul_bytes", with_nuls, Form::Llh, n - 1},
      {"long_lines", long_lines, Form::Llh, n},
      {"valid_llh", llh, Form::Llh, n},
      {"valid_xyz", fixture("solution_xyz_utc_comma.pos"), Form::Xyz, -1},
      {"valid_dms", fixture("solution_dms_calendar.pos"), Form::Dms, 5},
  };
}

class KmlWholeFileTest : public ::testing::TestWithParam<WholeFileCase> {};

TEST_P(KmlWholeFileTest, ConvertsNothingFalse) {
  const TestFolder folder;
  check_conversion(convert(folder, GetParam().text, GetParam().form), GetParam().points);
}

INSTANTIATE_TEST_SUITE_P(Files, KmlWholeFileTest, ::testing::ValuesIn(whole_file_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A RINEX file given as the solution file: whatever its lines give, the
// document holds only positions within KML's ranges.
TEST(KmlRinexAsSolution, WritesOnlyPositionsWithinRange) {
  KINEPOST_REQUIRE_DATA(obs, "A1_aalborg_8m_2001247/site247j.01o");
  KINEPOST_REQUIRE_DATA(nav, "A1_aalborg_8m_2001247/site247j.01n");
  const TestFolder folder;
  for (const Form form : {Form::Llh, Form::Xyz, Form::Dms}) {
    check_conversion(convert(folder, read_text(obs), form), -1);
    check_conversion(convert(folder, read_text(nav), form), -1);
  }
}

const char* const NOT_NUMBERS[] = {"1e400", "-1e400", "NaN"};

// One field of every data line but the first replaced by a value that is no
// number (fields: time, latitude, longitude, height, Q, ns, sdn, sde, sdu):
// a damaged coordinate drops the line's position, any other field leaves it.
class KmlFieldTest : public ::testing::TestWithParam<std::tuple<int, const char*>> {};

TEST_P(KmlFieldTest, DropsOnlyPositionsThatAreNoNumbers) {
  const int field = std::get<0>(GetParam());
  const std::string value = std::get<1>(GetParam());
  const std::string llh = fixture("solution_llh_kinematic.pos");
  std::string text = header_of(llh);
  const std::vector<std::string> lines = data_lines(llh);
  for (std::size_t i = 0; i < lines.size(); ++i)
    text +=
        (i == 0 ? lines[i] : with_field(lines[i], static_cast<std::size_t>(field), value)) + "\n";
  const bool coordinate = field >= 1 && field <= 3;
  const TestFolder folder;
  const Conversion c = convert(folder, text, Form::Llh);
  check_conversion(c, coordinate ? 1 : static_cast<int>(lines.size()));
  if (coordinate) {
    // The LookAt is the mean of the positions kept: here the first line's.
    const Document d = parse_document(c.document);
    ASSERT_EQ(d.look_at.size(), 2u);
    EXPECT_NEAR(d.look_at[0], 9.987799128, 1e-8);
    EXPECT_NEAR(d.look_at[1], 57.015503795, 1e-8);
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, KmlFieldTest,
                         ::testing::Combine(::testing::Range(0, 9),
                                            ::testing::ValuesIn(NOT_NUMBERS)),
                         [](const auto& info) {
                           const std::string v = std::get<1>(info.param);
                           return "field" + std::to_string(std::get<0>(info.param)) + "_" +
                                  (v == "NaN"    ? "nan"
                                   : v[0] == '-' ? "minus_huge"
                                                 : "huge");
                         });

// The same for the X/Y/Z and degrees-minutes-seconds forms, whose
// coordinates are three and six fields.
TEST(KmlFieldForms, DropsPositionsThatAreNoNumbers) {
  const TestFolder folder;
  for (const char* value : NOT_NUMBERS) {
    SCOPED_TRACE(value);
    const std::string xyz = fixture("solution_xyz_utc_comma.pos");
    // The X/Y/Z fixture separates its fields by commas; the conversion reads
    // it with "," and blanks as separators below.
    std::string text = header_of(xyz);
    const std::vector<std::string> lines = data_lines(xyz);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string l = lines[i];
      if (i > 0) l.replace(l.find(',', 20) + 1, 15, std::string(" ") + value + ",");
      text += l + "\n";
    }
    const fs::path in = folder.path() / "x.pos";
    write_text(in, text);
    Conversion c;
    const double offset[3] = {0.0, 0.0, 0.0};
    {
      const ScopedFrontEnd front(
          {[&c](const std::string& m) { c.messages.push_back(m); }, [](int) { return 0; }});
      c.result = run_kml_conversion(in.string(), (folder.path() / "x.kml").string(), offset, 1, 5,
                                    1, 0, 1, ", ");
    }
    c.document = read_text(folder.path() / "x.kml");
    check_conversion(c, 1);

    const std::string dms = fixture("solution_dms_calendar.pos");
    text = header_of(dms);
    const std::vector<std::string> dlines = data_lines(dms);
    for (std::size_t i = 0; i < dlines.size(); ++i) {
      // Fields: date, time, lat d m s, lon d m s, height, ...; damage one of
      // the six angle fields per line in turn.
      text += (i == 0 ? dlines[i] : with_field(dlines[i], 2 + (i % 6), value)) + "\n";
    }
    check_conversion(convert(folder, text, Form::Dms), 1);
  }
}

// A "ref pos" line that is no position writes no reference placemark.
TEST(KmlReferenceLine, ThatIsNoPositionIsNotDrawn) {
  const TestFolder folder;
  const std::string llh = fixture("solution_llh_kinematic.pos");
  const int n = static_cast<int>(data_lines(llh).size());
  for (const char* value : NOT_NUMBERS) {
    SCOPED_TRACE(value);
    std::string text;
    for (const std::string& l : split_lines(llh)) {
      text += (l.find("ref pos") != std::string::npos
                   ? "% ref pos   :" + std::string(" 57.0 ") + value + " 48.0"
                   : l) +
              "\n";
    }
    const Conversion c = convert(folder, text, Form::Llh);
    check_conversion(c, n);
    EXPECT_EQ(c.document.find("Reference Position"), std::string::npos);
  }
}

}  // namespace
}  // namespace kinepost::robustness
