// Replays inputs through a fuzz target's entry without libFuzzer: every file
// named on the command line, and every file in a named folder, is handed to
// LLVMFuzzerTestOneInput once. The regression tests run the findings kept in
// tests/robustness/fixtures/<target>/ this way in every build, sanitized or
// not; a finding that comes back aborts (or trips a sanitizer) as it did
// when it was found.
//
// The driver target reads its navigation file from KINEPOST_FUZZ_NAV; when
// that is unset, the Aalborg navigation file of the shared data is used
// (KINEPOST_DATA_DIR, else the build's default data folder), as
// scripts/fuzz.sh sets it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

void default_navigation_file() {
  if (std::getenv("KINEPOST_FUZZ_NAV") != nullptr) return;
  const char* env = std::getenv("KINEPOST_DATA_DIR");
  const fs::path dir = env && *env ? fs::path(env) : fs::path(KINEPOST_DEFAULT_DATA_DIR);
  const fs::path nav = dir / "A1_aalborg_8m_2001247" / "site247j.01n";
  std::error_code ec;
  if (fs::exists(nav, ec)) setenv("KINEPOST_FUZZ_NAV", nav.c_str(), 0);
}

std::vector<fs::path> inputs_of(int argc, char** argv) {
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    if (fs::is_directory(argv[i], ec)) {
      for (const auto& entry : fs::directory_iterator(argv[i], ec)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else if (fs::exists(argv[i], ec)) {
      files.emplace_back(argv[i]);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  default_navigation_file();
  const std::vector<fs::path> files = inputs_of(argc, argv);
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    std::printf("replaying %s (%zu bytes)\n", file.filename().c_str(), bytes.size());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("%zu inputs replayed\n", files.size());
  return 0;
}
