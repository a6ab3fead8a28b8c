// Whether two names denote one file, so that no output of a run ever
// replaces one of its inputs: the same path, another spelling of it ("./x",
// "dir/../x"), a symbolic link to it and a hard link of it all name the same
// file, which the device and inode numbers tell apart from every other.
#pragma once

#include <string>
#include <vector>

namespace kinepost {

// True when both names exist and are one file (same device and inode).
bool same_file(const std::string& a, const std::string& b);

// The first of inputs that is the same file as output, or nullptr (also when
// output does not exist yet: a new file can be none of them). Empty names,
// standing for standard output or an absent input, match nothing.
const std::string* input_replaced_by(const std::string& output,
                                     const std::vector<std::string>& inputs);

// True when the name exists and is a folder (following symbolic links).
bool is_folder(const std::string& path);

}  // namespace kinepost
