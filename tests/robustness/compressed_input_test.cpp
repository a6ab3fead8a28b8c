// Whole driver runs on compressed copies of the Aalborg pair and its
// navigation file (gzip, bzip2, Compact RINEX is covered by the reader's
// tests): the same solution lines as from the plain files, in every mode;
// a truncated compressed rover gives one message naming it and a run over
// the epochs before the damage.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/frontend.hpp"
#include "hostile_files.hpp"
#include "postproc/driver.hpp"
#include "support/data_dir.hpp"

namespace kinepost::robustness {
namespace {

namespace fs = std::filesystem;

struct RunOutcome {
  int code = 0;
  std::vector<std::string> messages;
  std::vector<std::string> solution;  // lines without the "%" header
};

RunOutcome run(const ProcOptions& options, const std::vector<fs::path>& inputs,
               const fs::path& out) {
  RunOutcome result;
  std::vector<std::string> paths;
  for (const fs::path& p : inputs) paths.push_back(p.string());
  {
    const ScopedFrontEnd front(
        {[&result](const std::string& m) { result.messages.push_back(m); }, [](int) { return 0; }});
    result.code = postprocess_files(options, paths, out.string());
  }
  for (const std::string& line : read_lines(out)) {
    if (!line.empty() && line[0] != '%') result.solution.push_back(line);
  }
  return result;
}

TEST(CompressedInputRuns, SolutionsOfThePlainFiles) {
  KINEPOST_REQUIRE_DATA(rover, "A1_aalborg_8m_2001247/site247j.01o");
  KINEPOST_REQUIRE_DATA(nav, "A1_aalborg_8m_2001247/site247j.01n");
  KINEPOST_REQUIRE_DATA(base, "A1_aalborg_8m_2001247/site24~1.01o");
  const TestFolder folder;
  const fs::path dir = folder.path();
  fs::copy_file(rover, dir / "rover");
  fs::copy_file(nav, dir / "nav");
  fs::copy_file(base, dir / "base");
  const std::string make =
      "cd '" + dir.string() + "' && gzip rover && bzip2 nav && gzip -c base > base.txt 2>/dev/null";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "gzip or bzip2 not available";

  for (const int mode : {0, 1, 2, 3}) {
    SCOPED_TRACE(mode);
    ProcOptions options;
    options.mode = mode;
    options.frequency_count = 2;
    const RunOutcome plain = run(options, {rover, nav, base}, dir / "plain.pos");
    const RunOutcome packed =
        run(options, {dir / "rover.gz", dir / "nav.bz2", dir / "base.txt"}, dir / "packed.pos");
    EXPECT_EQ(packed.code, plain.code);
    EXPECT_FALSE(plain.solution.empty());
    EXPECT_EQ(packed.solution, plain.solution);
  }

  // A rover's gzip stream cut in the middle (BAHR, 1 h at 30 s): one
  // message naming it, and the epochs before the cut (less the text of the
  // last unfinished decoding block) solved as from the plain file.
  KINEPOST_REQUIRE_DATA(bahr, "C7_bahr_2004162_1h_nav/bahr1620.04o");
  KINEPOST_REQUIRE_DATA(bahr_nav, "C7_bahr_2004162_1h_nav/bahr1620.04n");
  fs::copy_file(bahr, dir / "bahr");
  ASSERT_EQ(std::system(("cd '" + dir.string() + "' && gzip bahr").c_str()), 0);
  const std::string gz = read_text(dir / "bahr.gz");
  write_text(dir / "cut.gz", gz.substr(0, gz.size() / 2));
  ProcOptions options;
  options.mode = 0;
  const RunOutcome plain = run(options, {bahr, bahr_nav}, dir / "plain.pos");
  ::testing::internal::CaptureStderr();
  const RunOutcome cut = run(options, {dir / "cut.gz", bahr_nav}, dir / "cut.pos");
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(cut.code, plain.code);
  EXPECT_NE(stderr_text.find((dir / "cut.gz").string() + " : damaged gzip data ("),
            std::string::npos)
      << stderr_text;
  ASSERT_GT(cut.solution.size(), 10u);
  ASSERT_LT(cut.solution.size(), plain.solution.size());
  for (std::size_t i = 0; i + 1 < cut.solution.size(); ++i)
    EXPECT_EQ(cut.solution[i], plain.solution[i]);
}

}  // namespace
}  // namespace kinepost::robustness
