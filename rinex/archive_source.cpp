#include "rinex/archive_source.hpp"

#include <archive.h>
#include <zlib.h>

#include <array>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kinepost {
namespace {

// Compressed bytes handed to libarchive per callback.
constexpr std::size_t INPUT_BLOCK = std::size_t{1} << 16;
// The longest line end held back for a damage found after it.
constexpr std::size_t MAX_HELD_BACK = std::size_t{1} << 16;

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// libarchive reading a raw stream through one decompression filter. The
// decoded data is handed out up to its last line end while the stream is
// sound; a damaged stream thus ends at a line end, never inside a line (of
// up to MAX_HELD_BACK characters).
class ArchiveSource final : public ByteSource {
 public:
  ArchiveSource(std::unique_ptr<ByteSource> inner, Compression kind)
      : inner_(std::move(inner)), kind_(kind), input_(INPUT_BLOCK) {
    start();
  }

  std::string damage() const override {
    std::string inner = inner_->damage();
    return inner.empty() ? damage_ : inner;
  }

 protected:
  std::size_t fill(char* out, std::size_t size) override {
    std::size_t given = 0;
    while (given < size) {
      if (ready_ > begin_) {
        const std::size_t n = std::min(size - given, ready_ - begin_);
        std::memcpy(out + given, block_.data() + begin_, n);
        begin_ += n;
        given += n;
      } else if (!decode_block()) {
        break;
      }
    }
    return given;
  }

 private:
  void start() {
    archive_.reset(archive_read_new());
    if (!archive_) {
      fail("cannot start the decompressor");
      return;
    }
    archive* a = archive_.get();
    const int filter = kind_ == Compression::gzip ? archive_read_support_filter_gzip(a)
                       : kind_ == Compression::unix_compress
                           ? archive_read_support_filter_compress(a)
                           : archive_read_support_filter_bzip2(a);
    // ARCHIVE_WARN would mean an external program stands in for the
    // library: not taken.
    if (filter != ARCHIVE_OK || archive_read_support_format_raw(a) != ARCHIVE_OK ||
        archive_read_support_format_empty(a) != ARCHIVE_OK) {
      fail("decompressor not available");
      return;
    }
    if (archive_read_open(a, this, nullptr, &ArchiveSource::read_input, nullptr) != ARCHIVE_OK) {
      fail_from_archive();
      return;
    }
    archive_entry* entry = nullptr;
    const int header = archive_read_next_header(a, &entry);
    if (header == ARCHIVE_EOF) {
      ended_ = true;
      return;
    }
    if (header != ARCHIVE_OK && header != ARCHIVE_WARN) {
      fail_from_archive();
      return;
    }
    // Without a recognised header libarchive would pass the bytes through
    // unfiltered.
    if (archive_filter_code(a, 0) == ARCHIVE_FILTER_NONE) fail("not a valid header");
  }

  static la_ssize_t read_input(archive*, void* self, const void** buffer) {
    auto* source = static_cast<ArchiveSource*>(self);
    *buffer = source->input_.data();
    const std::size_t got = source->inner_->read(source->input_.data(), source->input_.size());
    source->keep_tail(got);
    return static_cast<la_ssize_t>(got);
  }

  // The last bytes of the compressed stream: a gzip stream's trailer.
  void keep_tail(std::size_t got) {
    const std::size_t n = std::min(got, tail_.size());
    std::memmove(tail_.data(), tail_.data() + n, tail_.size() - n);
    std::memcpy(tail_.data() + tail_.size() - n, input_.data() + got - n, n);
    tail_bytes_ += got;
  }

  // libarchive does not check the CRC-32 of gzip data. Where the stream is
  // one member (its trailer's ISIZE is the length of all the data), the
  // trailer's CRC must be that of the data; a stream of several members
  // (or with bytes after the last) is left unchecked.
  bool gzip_check_fails() const {
    if (kind_ != Compression::gzip || tail_bytes_ < tail_.size()) return false;
    const auto le32 = [this](std::size_t at) {
      return static_cast<std::uint32_t>(tail_[at]) |
             static_cast<std::uint32_t>(tail_[at + 1]) << 8 |
             static_cast<std::uint32_t>(tail_[at + 2]) << 16 |
             static_cast<std::uint32_t>(tail_[at + 3]) << 24;
    };
    return le32(4) == static_cast<std::uint32_t>(decoded_) && le32(0) != crc_;
  }

  // Takes the next block libarchive decodes after the held-back part of a
  // line; false when nothing more can be handed out. Blocks are taken one by
  // one (not through archive_read_data, which drops what it gathered for a
  // call when the stream fails within it), so damage loses only the block
  // being decoded when it is found.
  bool decode_block() {
    if (ended_) {
      ready_ = end_;  // a clean end hands out a last line without line end
      return ready_ > begin_;
    }
    const void* data = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(archive_.get(), &data, &size, &offset);
    if (status == ARCHIVE_EOF) {
      if (gzip_check_fails()) {
        fail("CRC mismatch");
        return false;
      }
      ended_ = true;
      ready_ = end_;
      return ready_ > begin_;
    }
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      fail_from_archive();
      return false;
    }
    block_.erase(block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(begin_));
    end_ -= begin_;
    begin_ = 0;
    ready_ = 0;
    const std::size_t old_end = end_;
    block_.resize(end_ + size);
    if (size > 0) {
      std::memcpy(block_.data() + end_, data, size);
      if (kind_ == Compression::gzip) {
        crc_ = static_cast<std::uint32_t>(
            crc32(crc_, reinterpret_cast<const Bytef*>(block_.data() + end_),
                  static_cast<uInt>(size)));
      }
    }
    end_ += size;
    decoded_ += size;
    const std::size_t last_newline = std::string_view(block_.data() + old_end, size).rfind('\n');
    if (last_newline != std::string_view::npos) ready_ = old_end + last_newline + 1;
    // Text without line ends is no RINEX: it is not held back without end.
    if (end_ - ready_ > MAX_HELD_BACK) ready_ = end_;
    return true;
  }

  void fail(const std::string& reason) {
    damage_ = std::string("damaged ") + compression_name(kind_) + " data (" + reason + ")";
    ended_ = true;
    end_ = ready_ = begin_ = 0;
  }

  void fail_from_archive() {
    const char* text = archive_.get() ? archive_error_string(archive_.get()) : nullptr;
    fail(text && *text ? text : "unreadable stream");
  }

  std::unique_ptr<ByteSource> inner_;
  Compression kind_;
  std::unique_ptr<archive, ArchiveFree> archive_;
  std::vector<char> input_;
  std::vector<char> block_;
  std::size_t begin_ = 0;  // next byte to hand out
  std::size_t ready_ = 0;  // end of what may be handed out (a line end)
  std::size_t end_ = 0;    // end of the decoded bytes
  bool ended_ = false;
  std::string damage_;
  std::array<unsigned char, 8> tail_{};
  std::uint64_t tail_bytes_ = 0;
  std::uint64_t decoded_ = 0;
  std::uint32_t crc_ = 0;
};

}  // namespace

Compression compression_of(std::string_view first_bytes) {
  if (first_bytes.size() >= 2 && first_bytes[0] == '\x1f') {
    if (first_bytes[1] == '\x8b') return Compression::gzip;
    if (first_bytes[1] == '\x9d') return Compression::unix_compress;
  }
  if (first_bytes.starts_with("BZh")) return Compression::bzip2;
  return Compression::none;
}

const char* compression_name(Compression kind) {
  switch (kind) {
    case Compression::gzip: return "gzip";
    case Compression::unix_compress: return "compress";
    case Compression::bzip2: return "bzip2";
    case Compression::none: break;
  }
  return "";
}

std::unique_ptr<ByteSource> decompressed(std::unique_ptr<ByteSource> inner, Compression kind) {
  if (kind == Compression::none) return inner;
  return std::make_unique<ArchiveSource>(std::move(inner), kind);
}

}  // namespace kinepost
