// Other names of one file, for the checks that an output never replaces an
// input: each names the original file yet differs from its path as text.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kinepost::testing {

struct FileAlias {
  std::string kind;  // "same_path", "dot_path", "symlink", "hard_link"
  std::string path;
};

// The four names of the existing file `original` (an absolute path): the
// path itself, the path with "./" before the file name, a symbolic link and
// a hard link created beside it (named after the original plus the kind).
std::vector<FileAlias> make_file_aliases(const std::filesystem::path& original);

}  // namespace kinepost::testing
