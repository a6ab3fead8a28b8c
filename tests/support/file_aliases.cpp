/*
 * Creates two links on disk and returns them together with two spellings of the original path.
 */
#include "support/file_aliases.hpp"

namespace kinepost::testing {

std::vector<FileAlias> make_file_aliases(const std::filesystem::path& original) {
  namespace fs = std::filesystem;
  const fs::path folder = original.parent_path();
  const std::string name = original.filename().string();
  const fs::path symlink = folder / (name + ".symlink");
  const fs::path hard_link = folder / (name + ".hardlink");
  // Creating a link fails where the name exists, so links from an earlier call go first; remove
  // takes the symlink itself, not its target.
  fs::remove(symlink);
  fs::remove(hard_link);
  fs::create_symlink(original, symlink);
  fs::create_hard_link(original, hard_link);
  return {{"same_path", original.string()},
          {"dot_path", (folder.string() + "/./" + name)},
          {"symlink", symlink.string()},
          {"hard_link", hard_link.string()}};
}

}  // namespace kinepost::testing
