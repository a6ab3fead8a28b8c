// Jobs of one batch that must not run: two that write the same file, or one
// whose output is an input of any job (its own or another's, which may be
// reading it at that moment).
#pragma once

#include <string>
#include <vector>

#include "cli/batch_jobs.hpp"

namespace kinepost::cli {

// What identifies a file: device and inode for a name that exists (so that
// "./x", "dir/../x", symbolic and hard links all meet), the absolute path
// with links and dot segments resolved for a name that does not exist yet.
struct FileKey {
  bool exists = false;
  unsigned long long device = 0, inode = 0;
  std::string path;
  auto operator<=>(const FileKey&) const = default;
};

FileKey file_key(const std::string& name);

// One text per conflict, beginning with "line N: ", naming both jobs. Files
// in kept (the batch file itself) must not be written either.
std::vector<std::string> find_conflicts(const std::vector<BatchJob>& jobs,
                                        const std::vector<std::string>& kept = {});

}  // namespace kinepost::cli
