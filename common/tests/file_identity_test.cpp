// same_file and input_replaced_by on real files: every other name of a file
// is the file, a copy with the same bytes or a missing file is not.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/file_identity.hpp"
#include "support/file_aliases.hpp"

namespace kinepost {
namespace {

namespace fs = std::filesystem;

class FileIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    dir = fs::temp_directory_path() / ("kinepost-identity-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left, since TearDown does not run
    // after a crash.
    fs::remove_all(dir);
    fs::create_directories(dir);
    original = dir / "rover.01o";
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // test looks at it.
    std::ofstream(original) << "obs\n";
    std::ofstream(dir / "copy.01o") << "obs\n";
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir, original;
};

TEST_F(FileIdentityTest, EveryOtherNameOfAFileIsThatFile) {
  // The copy comes first, so a match by content would return it and fail the EXPECT_EQ below.
  const std::vector<std::string> inputs = {(dir / "copy.01o").string(), original.string()};
  for (const auto& alias : testing::make_file_aliases(original)) {
    EXPECT_TRUE(same_file(alias.path, original.string())) << alias.kind;
    const std::string* hit = input_replaced_by(alias.path, inputs);
    // Fatal, because the next line dereferences hit.
    ASSERT_NE(hit, nullptr) << alias.kind;
    EXPECT_EQ(*hit, original.string()) << alias.kind;
  }
}

TEST_F(FileIdentityTest, CopiesMissingFilesAndEmptyNamesAreNotTheFile) {
  // The empty entry would match the empty name queried below if names were compared as plain text.
  const std::vector<std::string> inputs = {original.string(), ""};
  EXPECT_FALSE(same_file((dir / "copy.01o").string(), original.string()));
  EXPECT_EQ(input_replaced_by((dir / "copy.01o").string(), inputs), nullptr);
  EXPECT_EQ(input_replaced_by((dir / "new.pos").string(), inputs), nullptr);
  EXPECT_EQ(input_replaced_by("", inputs), nullptr);
  EXPECT_FALSE(same_file("", ""));
  // Equal paths are not enough: both sides must name an existing file.
  EXPECT_FALSE(same_file((dir / "missing").string(), (dir / "missing").string()));
}

TEST_F(FileIdentityTest, FoldersAreToldFromFiles) {
  EXPECT_TRUE(is_folder(dir.string()));
  EXPECT_FALSE(is_folder(original.string()));
  EXPECT_FALSE(is_folder((dir / "missing").string()));
}

}  // namespace
}  // namespace kinepost
