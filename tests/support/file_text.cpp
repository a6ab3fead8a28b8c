#include "support/file_text.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kinepost::testing {
namespace {

std::optional<std::string> read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The path in single quotes for the shell, quotes inside escaped.
std::string shell_quoted(const std::string& s) {
  std::string out = "'";
  for (const char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

std::optional<std::string> file_text(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  if (path.extension() != ".gz") return read_all(path);
  if (!std::filesystem::exists("/bin/gzip", ec)) return std::nullopt;
  static std::atomic<int> counter{0};
  const std::filesystem::path unpacked =
      std::filesystem::temp_directory_path() /
      ("kinepost_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  const std::string command =
      "/bin/gzip -dc " + shell_quoted(path.string()) + " > " + shell_quoted(unpacked.string());
  std::optional<std::string> text;
  if (std::system(command.c_str()) == 0) text = read_all(unpacked);
  std::filesystem::remove(unpacked, ec);
  return text;
}

}  // namespace kinepost::testing
