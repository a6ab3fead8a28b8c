// Fuzz target: the solution-file reader and KML writer of the conversion.
// The first input byte picks the reading form (llh, DMS, X/Y/Z) and the
// output options; the rest is the solution file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/frontend.hpp"
#include "kml/kml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kinepost::ScopedFrontEnd quiet({[](const std::string&) {}, [](int) { return 0; }});
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::string dir = "/tmp/kinepost-fuzz-kml-" + std::to_string(getpid());
  const std::string input = dir + ".pos";
  const std::string output = dir + ".kml";
  if (std::FILE* f = std::fopen(input.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  } else {
    return 0;
  }
  const double offset[3] = {(flags & 0x20) ? 10.0 : 0.0, (flags & 0x20) ? -5.0 : 0.0, 1.0};
  kinepost::convert_positions_to_kml(input, output, offset, flags % 6, (flags >> 3) % 6,
                                     flags & 0x40, flags & 0x80, flags & 0x04,
                                     (flags & 0x02) ? ",; " : " ");
  std::remove(output.c_str());
  return 0;
}
