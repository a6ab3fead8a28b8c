// GPS solutions from a RINEX 3 or 4 navigation file are those of the
// RINEX 2 navigation file of the same broadcast data, byte for byte, in
// every mode: the two readers give the positioning the same ephemerides.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/frontend.hpp"
#include "hostile_files.hpp"
#include "postproc/driver.hpp"
#include "support/data_dir.hpp"
#include "support/file_text.hpp"
#include "support/rinex3_nav.hpp"

namespace kinepost::robustness {
namespace {

namespace fs = std::filesystem;

// Runs the driver once with a silent front end and returns the solution file as text. An
// unexpected result code is recorded as a failure but does not end the function, so the output is
// read in any case.
std::string run_to_text(const ProcOptions& options, const std::vector<std::string>& inputs,
                        const fs::path& out) {
  // The test reuses the same two output names for every mode, so a file left by the previous mode
  // could otherwise be read as this run's result.
  fs::remove(out);
  const ScopedFrontEnd front({[](const std::string&) {}, [](int) { return 0; }});
  EXPECT_EQ(postprocess_files(options, inputs, out.string()), RUN_OK);
  return read_text(out);
}

// The solution file without its header lines that name the input files.
std::string without_input_names(const std::string& text, const std::string& nav_name) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // A last line without a newline makes find return npos, which min cuts to the text size: for
    // "ab\ncd" the ends are 2 and 5, and pos = 6 stops the loop.
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    const std::string line = text.substr(pos, end - pos);
    // Rover and base names stay in the text, since both runs get the same paths for them.
    if (line.find(nav_name) == std::string::npos) out += line + "\n";
    pos = end + 1;
  }
  return out;
}

TEST(Rinex3NavigationRuns, SameSolutionsAsTheRinex2File) {
  struct Set {
    const char* rover;
    const char* nav;
    const char* base;
  };
  const Set sets[] = {
      {"A1_aalborg_8m_2001247/site247j.01o", "A1_aalborg_8m_2001247/site247j.01n",
       "A1_aalborg_8m_2001247/site24~1.01o"},
      {"B1_ebre_bell_115km_2002030/ebre030a.02o", "B1_ebre_bell_115km_2002030/brdc0300.02n",
       "B1_ebre_bell_115km_2002030/bell030a.02o"},
  };
  TestFolder folder;
  // Counts finished comparisons, so that absent data shows as a skip and not as a pass that
  // compared nothing. With both sets present it reaches 2 * 2 * 4 = 16.
  int runs = 0;
  for (const Set& set : sets) {
    SCOPED_TRACE(set.nav);
    const auto rover = testing::data_file(set.rover);
    const auto nav = testing::data_file(set.nav);
    const auto base = testing::data_file(set.base);
    if (!rover || !nav || !base) continue;
    const std::string text2 = *testing::file_text(*nav);
    for (const bool rinex4 : {false, true}) {
      const fs::path nav3 = folder.path() / (rinex4 ? "navigation4.rnx" : "navigation3.rnx");
      write_text(nav3, testing::rinex3_of_rinex2(text2, rinex4));
      for (const int mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        ProcOptions options;
        options.mode = mode;
        options.frequency_count = 2;
        const std::string a = run_to_text(options, {rover->string(), nav->string(), base->string()},
                                          folder.path() / "a.pos");
        const std::string b = run_to_text(options, {rover->string(), nav3.string(), base->string()},
                                          folder.path() / "b.pos");
        // Two empty outputs would compare as equal, so the reference text must hold something
        // first.
        ASSERT_FALSE(a.empty());
        EXPECT_EQ(without_input_names(a, nav->filename().string()),
                  without_input_names(b, nav3.filename().string()));
        ++runs;
      }
    }
  }
  if (runs == 0) GTEST_SKIP() << "receiver data not found (set KINEPOST_DATA_DIR)";
}

}  // namespace
}  // namespace kinepost::robustness
