/*
 * Builds a stack of byte sources and leaves the outermost as the one that is read. The constructor
 * peeks at the raw bytes to choose a decompressor, then at the decompressed text to decide whether
 * a Compact RINEX decoder goes on top. The three factories differ only in the raw source they
 * supply.
 */
#include "rinex/decoded_input.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "rinex/crinex.hpp"

namespace kinepost {
namespace {

// Enough of a stream to see its magic number, and of the text to see a
// whole RINEX header line.
constexpr std::size_t MAGIC_BYTES = 4;
constexpr std::size_t FIRST_LINE_BYTES = 256;

struct FileCloser {
  void operator()(std::FILE* f) const {
    // stdin belongs to the process, so it stays open.
    if (f != stdin) std::fclose(f);
  }
};

// A stdio stream, read with fread straight into the caller's buffer.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(std::FILE* stream) : stream_(stream) {}

  std::string damage() const override { return damage_; }

 protected:
  std::size_t fill(char* out, std::size_t size) override {
    std::size_t given = 0;
    // Once damage is recorded, later calls return 0 without touching the stream.
    while (given < size && damage_.empty()) {
      const std::size_t got = std::fread(out + given, 1, size - given, stream_.get());
      given += got;
      // A short read is retried: 60 of 100 bytes leads to a request for 40 more. Only zero means
      // end or error.
      if (got == 0) {
        if (std::ferror(stream_.get()))
          damage_ = std::string("read error (") + std::strerror(errno) + ")";
        break;
      }
    }
    return given;
  }

 private:
  std::unique_ptr<std::FILE, FileCloser> stream_;
  std::string damage_;
};

}  // namespace

DecodedInput::DecodedInput(std::unique_ptr<ByteSource> raw) {
  compression_ = compression_of(raw->peek(MAGIC_BYTES));
  top_ = decompressed(std::move(raw), compression_);
  std::string_view first = top_->peek(FIRST_LINE_BYTES);
  // Without a newline, find gives npos and the whole peeked text is kept.
  first = first.substr(0, first.find('\n'));
  compact_rinex_ = is_compact_rinex(first);
  if (compact_rinex_) top_ = compact_rinex_decoded(std::move(top_));
}

std::optional<DecodedInput> DecodedInput::open(const std::string& path) {
  std::FILE* stream = std::fopen(path.c_str(), "rb");
  if (!stream) return std::nullopt;
  return DecodedInput(std::make_unique<FileSource>(stream));
}

DecodedInput DecodedInput::standard_input() {
  return DecodedInput(std::make_unique<FileSource>(stdin));
}

DecodedInput DecodedInput::from_bytes(std::string_view bytes) {
  return DecodedInput(std::make_unique<MemorySource>(bytes));
}

}  // namespace kinepost
