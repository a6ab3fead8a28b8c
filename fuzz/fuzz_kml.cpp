// Fuzz target: the solution-file reader and KML writer of the conversion.
// The first input byte picks the reading form (llh, DMS, X/Y/Z), the colours,
// the altitude output, the separator set and the offset; the rest is the
// solution file.
//
// The document written is checked for non-finite numbers ("nan", "inf"): a
// coordinate that is no number is a false result (and invalid KML), so it
// aborts the fuzzer as a finding. KINEPOST_FUZZ_OUTPUT_CHECK=0 turns that
// check off, to hunt for crashes while a known false output is being fixed.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/frontend.hpp"
#include "kml/kml.hpp"

namespace {

std::string read_file(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char block[4096];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, f)) > 0) text.append(block, got);
    std::fclose(f);
  }
  return text;
}

// None of the document's fixed texts (tags, icon server, namespace) holds
// "nan" or "inf", so either one is a number printed from a non-finite value.
void check_document(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (text.find("nan") != std::string::npos || text.find("inf") != std::string::npos) {
    std::fprintf(stderr, "non-finite number in the KML document\n");
    std::abort();
  }
}

bool output_check_enabled() {
  const char* setting = std::getenv("KINEPOST_FUZZ_OUTPUT_CHECK");
  return setting == nullptr || std::strcmp(setting, "0") != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kinepost::ScopedFrontEnd quiet({[](const std::string&) {}, [](int) { return 0; }});
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::string stem = "/tmp/kinepost-fuzz-kml-" + std::to_string(getpid());
  const std::string input = stem + ".pos";
  const std::string output = stem + ".kml";
  if (std::FILE* f = std::fopen(input.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  } else {
    return 0;
  }
  const double offset[3] = {(flags & 0x20) ? 10.0 : 0.0, (flags & 0x20) ? -5.0 : 0.0, 1.0};
  const kinepost::KmlConversionResult result =
      kinepost::run_kml_conversion(input, output, offset, flags % 6, (flags >> 3) % 6, flags & 0x40,
                                   flags & 0x80, flags & 0x04, (flags & 0x02) ? ",; " : " ");
  static const bool check_enabled = output_check_enabled();
  if (result == kinepost::KmlConversionResult::Converted && check_enabled) {
    check_document(read_file(output));
  }
  std::remove(output.c_str());
  std::remove(input.c_str());
  return 0;
}
