// A stream of bytes read in blocks: a file, a decompressor or a decoder
// stacked on another source. The layers under the RINEX reader are sources.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kinepost {

class ByteSource {
 public:
  ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;
  virtual ~ByteSource() = default;

  // Copies the next bytes to out and returns their number. The buffer is
  // filled completely unless the data ends first, so a return of less than
  // size means the end (0: nothing more), whether the data ended cleanly or
  // was damaged (see damage()).
  std::size_t read(char* out, std::size_t size) {
    std::size_t taken = 0;
    if (peeked_at_ < peeked_.size()) {
      taken = std::min(size, peeked_.size() - peeked_at_);
      std::memcpy(out, peeked_.data() + peeked_at_, taken);
      peeked_at_ += taken;
      if (taken == size) return taken;
    }
    return taken + fill(out + taken, size - taken);
  }

  // The first bytes of the data (up to size of them) without consuming
  // them; only valid before the first read().
  std::string_view peek(std::size_t size) {
    if (peeked_.size() < size) {
      const std::size_t had = peeked_.size();
      peeked_.resize(size);
      peeked_.resize(had + fill(peeked_.data() + had, size - had));
    }
    return {peeked_.data(), std::min(size, peeked_.size())};
  }

  // Why the data ended early: empty while the data is sound, otherwise a
  // short reason ("truncated gzip input", ...). The first damage of a stack
  // of sources is the one reported.
  virtual std::string damage() const = 0;

 protected:
  // Fills out like read() from the layer's own data.
  virtual std::size_t fill(char* out, std::size_t size) = 0;

 private:
  std::vector<char> peeked_;
  std::size_t peeked_at_ = 0;
};

// Bytes held in memory as the bottom layer; they must outlive the source.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::string damage() const override { return {}; }

 protected:
  std::size_t fill(char* out, std::size_t size) override {
    const std::size_t n = std::min(size, bytes_.size());
    if (n > 0) std::memcpy(out, bytes_.data(), n);
    bytes_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view bytes_;
};

}  // namespace kinepost
