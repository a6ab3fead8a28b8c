// The navigation file derived from an observation file name: short RINEX 2
// names by their last character, long RINEX 3 names by the first existing
// navigation file of the same data span, in a folder holding the candidates.
#include "postproc/input_names.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kinepost {
namespace {

namespace fs = std::filesystem;

class DerivedNavigation : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kinepost-names-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void touch(const std::vector<std::string>& names) const {
    for (const auto& name : names) std::ofstream(dir_ / name) << "x";
  }
  fs::path dir_;
};

struct NameCase {
  std::vector<std::string> present;  // files in the folder
  std::string observation;
  std::string navigation;  // the derived name
};

TEST_F(DerivedNavigation, FirstExistingCandidateOrTheFirstOne) {
  const std::string mo = "TLSE00FRA_R_20240011200_15M_01S_MO";
  const std::string mn = "TLSE00FRA_R_20240011200_15M_01S_MN";
  const std::string gn = "TLSE00FRA_R_20240011200_15M_01S_GN";
  const std::string daily = "TLSE00FRA_R_20240011200_15M_MN";
  const std::vector<NameCase> cases = {
      // short names: the last character, existing or not
      {{}, "site0790.07o", "site0790.07n"},
      {{}, "SITE0790.07O", "SITE0790.07n"},
      {{}, "site0790.07d", "site0790.07n"},
      {{}, "rover.24o", "rover.24n"},
      {{}, "x", "n"},
      // short names with a compression suffix
      {{}, "site0790.07o.gz", "site0790.07n"},
      {{"site0790.07n.gz"}, "site0790.07o.gz", "site0790.07n.gz"},
      {{"site0790.07n", "site0790.07n.gz"}, "site0790.07o.gz", "site0790.07n"},
      {{"SITE0790.07N.Z"}, "SITE0790.07D.Z", "SITE0790.07N.Z"},
      {{"site0790.07n.bz2"}, "site0790.07d.bz2", "site0790.07n.bz2"},
      // long names: none present gives the first candidate
      {{}, mo + ".rnx", mn + ".rnx"},
      {{}, mo + ".crx.gz", mn + ".rnx"},
      // ... else the first existing in the order MN, MN.gz, GN, GN.gz
      {{mn + ".rnx", gn + ".rnx"}, mo + ".rnx", mn + ".rnx"},
      {{mn + ".rnx.gz", gn + ".rnx"}, mo + ".crx", mn + ".rnx.gz"},
      {{gn + ".rnx", gn + ".rnx.gz"}, mo + ".crx.gz", gn + ".rnx"},
      {{gn + ".rnx.gz"}, mo + ".rnx.gz", gn + ".rnx.gz"},
      // ... and then the navigation file named without the interval field
      {{daily + ".rnx.gz"}, mo + ".crx.gz", daily + ".rnx.gz"},
      {{daily + ".rnx", gn + ".rnx"}, mo + ".rnx", gn + ".rnx"},
      // a single-system observation file
      {{"ABCD00XYZ_R_20240010000_01D_30S_GN.rnx"},
       "ABCD00XYZ_R_20240010000_01D_30S_GO.rnx",
       "ABCD00XYZ_R_20240010000_01D_30S_GN.rnx"},
      // not an observation type or extension: the last character
      {{}, mn + ".rnx", mn + ".rnn"},
      {{}, mo + ".txt", mo + ".txn"},
      {{}, "data.gz", "data.gn"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.observation);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    touch(c.present);
    EXPECT_EQ(derived_navigation_path(path(c.observation)), path(c.navigation));
  }
  // no folder: a bare name
  EXPECT_EQ(derived_navigation_path(mo + ".rnx"), mn + ".rnx");
  EXPECT_EQ(derived_navigation_path(""), "");
}

// A folder named like a navigation file is not one.
TEST_F(DerivedNavigation, FoldersAreNoCandidates) {
  const std::string stem = "TLSE00FRA_R_20240011200_15M_01S_";
  fs::create_directories(dir_ / (stem + "MN.rnx"));
  touch({stem + "GN.rnx"});
  EXPECT_EQ(derived_navigation_path(path(stem + "MO.rnx")), path(stem + "GN.rnx"));
}

}  // namespace
}  // namespace kinepost
