// The bytes of an input file as the RINEX reader wants them: plain text,
// whatever compression and Compact RINEX encoding the file came in.
//
// The layers are recognised by content, not by name: gzip (1f 8b), Unix
// compress (1f 9d) and bzip2 ("BZh") by their magic numbers, decoded by
// libarchive; then Compact RINEX 1.0 / 3.0 by the "CRINEX VERS   / TYPE"
// label of the first line, decoded by the Hatanaka decoder (crinex.hpp).
// A plain file is read straight from the stream.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "rinex/archive_source.hpp"
#include "rinex/byte_source.hpp"

namespace kinepost {

class DecodedInput {
 public:
  // The file at path; empty when it cannot be opened.
  static std::optional<DecodedInput> open(const std::string& path);
  // Standard input.
  static DecodedInput standard_input();
  // Bytes in memory (tests, fuzzing); they must outlive the input.
  static DecodedInput from_bytes(std::string_view bytes);

  // Fills out with the next decoded bytes; fewer than size only at the end
  // of the data (0: nothing more).
  std::size_t read(char* out, std::size_t size) { return top_->read(out, size); }

  // Empty while the data is sound; otherwise why it ended early (damaged
  // or truncated compressed data, malformed Compact RINEX, read error).
  // What was decoded before the damage has been delivered: the whole lines
  // of the blocks a decompressor finished before it, the whole epochs of a
  // Compact RINEX file.
  std::string damage() const { return top_->damage(); }

  Compression compression() const { return compression_; }
  bool compact_rinex() const { return compact_rinex_; }

 private:
  explicit DecodedInput(std::unique_ptr<ByteSource> raw);

  std::unique_ptr<ByteSource> top_;
  Compression compression_ = Compression::none;
  bool compact_rinex_ = false;
};

}  // namespace kinepost
