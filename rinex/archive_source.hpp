// gzip, Unix compress (.Z) and bzip2 streams, decoded by libarchive as raw
// (single-file, no archive format) data.
#pragma once

#include <memory>
#include <string_view>

#include "rinex/byte_source.hpp"

namespace kinepost {

enum class Compression { none, gzip, unix_compress, bzip2 };

// The compression announced by the first bytes of a stream (magic numbers:
// 1f 8b gzip, 1f 9d compress, "BZh" bzip2); none for anything else.
Compression compression_of(std::string_view first_bytes);

// "gzip", "compress", "bzip2" (and "" for none), as messages name them.
const char* compression_name(Compression kind);

// The decompressed data of inner. Damage of the compressed stream (bad
// header, corrupt or truncated data) ends the data at the last line end of
// the blocks decoded before it and is reported by damage(). libarchive does
// not check a gzip stream's CRC; it is checked here where the stream is one
// member (see ArchiveSource::gzip_check_fails), at its end.
std::unique_ptr<ByteSource> decompressed(std::unique_ptr<ByteSource> inner, Compression kind);

}  // namespace kinepost
