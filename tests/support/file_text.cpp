/*
 * Drains the decoding reader block by block into one string.
 */
#include "support/file_text.hpp"

#include "rinex/decoded_input.hpp"

namespace kinepost::testing {

std::optional<std::string> file_text(const std::filesystem::path& path) {
  auto input = DecodedInput::open(path.string());
  if (!input) return std::nullopt;
  std::string text;
  char block[1 << 16];
  for (std::size_t got; (got = input->read(block, sizeof block)) > 0;) text.append(block, got);
  // Asked after the loop, so that damage met during any read discards the text gathered.
  if (!input->damage().empty()) return std::nullopt;
  return text;
}

}  // namespace kinepost::testing
