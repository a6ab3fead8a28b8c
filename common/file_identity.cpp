/*
 * Answers path questions with stat, which follows symbolic links; identity_of turns an empty name
 * or a failed lookup into false, so such a path matches nothing and is no folder.
 */
#include "common/file_identity.hpp"

#include <sys/stat.h>

namespace kinepost {
namespace {

bool identity_of(const std::string& path, struct stat& info) {
  return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return identity_of(a, first) && identity_of(b, second) && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

const std::string* input_replaced_by(const std::string& output,
                                     const std::vector<std::string>& inputs) {
  struct stat target {};
  if (!identity_of(output, target)) return nullptr;
  // The result points into the caller's vector, so it holds only while inputs lives and is not
  // resized.
  for (const std::string& input : inputs) {
    struct stat info {};
    if (identity_of(input, info) && info.st_dev == target.st_dev && info.st_ino == target.st_ino) {
      return &input;
    }
  }
  return nullptr;
}

bool is_folder(const std::string& path) {
  struct stat info {};
  return identity_of(path, info) && S_ISDIR(info.st_mode);
}

}  // namespace kinepost
