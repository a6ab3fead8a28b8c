// Fuzz target: a whole run of the driver on a fuzzed rover/base pair with a
// fixed navigation file. The input is split at its first NUL byte (or in the
// middle) into the rover and base files; the first byte picks the mode, the
// frequencies, the solution type and the output form.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/frontend.hpp"
#include "postproc/driver.hpp"

namespace {

bool write_file(const std::string& path, std::string_view text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kinepost::ScopedFrontEnd quiet({[](const std::string&) {}, [](int) { return 0; }});
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t cut = body.find('\0');
  if (cut == std::string_view::npos) cut = body.size() / 2;
  const std::string_view rover = body.substr(0, cut);
  const std::string_view base = body.substr(cut < body.size() ? cut + 1 : cut);

  // Reads the navigation message from the environment so that a real one
  // can be given; the rover text doubles as one when none is set.
  const char* nav_env = std::getenv("KINEPOST_FUZZ_NAV");
  const std::string stem = "/tmp/kinepost-fuzz-run-" + std::to_string(getpid());
  const std::string rover_path = stem + ".rov", base_path = stem + ".bas",
                    out_path = stem + ".pos";
  if (!write_file(rover_path, rover) || !write_file(base_path, base)) return 0;
  const std::string nav_path = nav_env ? std::string(nav_env) : rover_path;

  kinepost::ProcOptions options;
  options.mode = flags & 0x03;
  options.frequency_count = (flags & 0x04) ? 2 : 1;
  options.solution_type = ((flags >> 3) & 0x03) % 3;
  options.output_format = ((flags >> 5) & 0x03) % 3;
  options.lat_lon_dms = (flags >> 7) & 1;
  std::vector<std::string> inputs{rover_path, nav_path};
  if (options.mode >= 1) inputs.push_back(base_path);
  kinepost::postprocess_files(options, inputs, out_path);
  std::remove(out_path.c_str());
  return 0;
}
