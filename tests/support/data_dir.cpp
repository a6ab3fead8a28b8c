/*
 * Resolves data names against a folder looked up afresh on each call, giving an empty result when
 * the folder or the file is absent.
 */
#include "support/data_dir.hpp"

#include <cstdlib>

namespace kinepost::testing {

std::optional<std::filesystem::path> shared_data_dir() {
  const char* env = std::getenv("KINEPOST_DATA_DIR");
  // A variable set to an empty string counts as unset.
  const std::filesystem::path dir = (env && *env) ? env : KINEPOST_DEFAULT_DATA_DIR;
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

std::optional<std::filesystem::path> data_file(const std::string& relative) {
  const auto dir = shared_data_dir();
  if (!dir) return std::nullopt;
  auto path = *dir / relative;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  return path;
}

}  // namespace kinepost::testing
