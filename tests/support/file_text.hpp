// The text of a data file for the tests, gzip-compressed files unpacked by
// the system's gzip (the run's own decoder is not needed for that).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kinepost::testing {

// The file's bytes; ".gz" files through "/bin/gzip -dc" into a temporary
// file. Empty when the file or gzip is missing.
std::optional<std::string> file_text(const std::filesystem::path& path);

}  // namespace kinepost::testing
