// The text of a data file for the tests, decoded by the reader's own input
// layers (gzip, compress, bzip2, Compact RINEX) where it is compressed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kinepost::testing {

// The file's decoded text; empty when the file is missing or its data is
// damaged.
std::optional<std::string> file_text(const std::filesystem::path& path);

}  // namespace kinepost::testing
