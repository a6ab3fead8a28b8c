// Fuzz target: the input layers of the RINEX reader on arbitrary bytes:
// detection by content, libarchive's gzip / compress / bzip2 decoding and
// the Compact RINEX decoder; the decoded text then goes through the reader.
//
// The first byte picks the size of the reads (1 to 256 kB in steps), so
// that block borders fall everywhere; the rest is the file. Besides memory
// errors and undefined behaviour it checks what the layers promise: a read
// never gives more than asked nor anything after a short read, and damaged
// compressed data or Compact RINEX ends at a line end (whole lines, whole
// epochs; a compressed stream may cut a line longer than 64 KiB). A broken
// promise aborts as a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "rinex/decoded_input.hpp"
#include "rinex/rinex.hpp"

namespace {

// Decoded text kept per input: a small compressed input can expand a lot.
constexpr std::size_t MAX_DECODED = std::size_t{8} << 20;

void fail(const char* what) {
  std::fprintf(stderr, "input layer promise broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + static_cast<std::size_t>(data[0]) * 1024;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  kinepost::DecodedInput input = kinepost::DecodedInput::from_bytes(bytes);
  std::string text;
  std::vector<char> block(chunk);
  bool ended = false;
  while (text.size() < MAX_DECODED) {
    const std::size_t got = input.read(block.data(), chunk);
    if (got > chunk) fail("read beyond the buffer");
    if (ended && got > 0) fail("data after the end");
    text.append(block.data(), got);
    if (got < chunk) {
      if (ended) break;
      ended = true;  // one more read must give nothing
    }
  }
  const bool layered = input.compact_rinex() || input.compression() != kinepost::Compression::none;
  if (ended && layered && !input.damage().empty() && !text.empty() && text.back() != '\n') {
    // only a line of more than 64 KiB (no RINEX line) is handed out unfinished
    const std::size_t last_line = text.size() - (text.rfind('\n') + 1);
    if (input.compact_rinex() || last_line <= (std::size_t{1} << 16))
      fail("damaged input not cut at a line end");
  }
  if (ended && input.compact_rinex() && !text.empty() && text.back() != '\n') {
    fail("Compact RINEX text not ending in a line end");
  }

  kinepost::ObsList obs;
  kinepost::NavData nav;
  kinepost::read_rinex_texts({text}, obs, nav);
  return 0;
}
