// Where the tests and benchmarks find the real receiver data sets.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kinepost::testing {

// The folder of the shared receiver data: $KINEPOST_DATA_DIR when set,
// otherwise ../shared/data beside the source tree. Empty when the folder
// does not exist.
std::optional<std::filesystem::path> shared_data_dir();

// The path of one data file, e.g. data_file("A1_aalborg_8m_2001247/site247j.01o");
// empty when the data folder or the file is missing.
std::optional<std::filesystem::path> data_file(const std::string& relative);

}  // namespace kinepost::testing

// Skips the current test with a visible message when a data file is absent.
#define KINEPOST_REQUIRE_DATA(var, relative)                              \
  const auto var##_opt = ::kinepost::testing::data_file(relative);        \
  if (!var##_opt) {                                                       \
    GTEST_SKIP() << "receiver data not found: " << (relative)             \
                 << " (set KINEPOST_DATA_DIR to the shared data folder)"; \
  }                                                                       \
  const std::filesystem::path var = *var##_opt
