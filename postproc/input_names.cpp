#include "postproc/input_names.hpp"

#include <array>
#include <cctype>
#include <filesystem>
#include <string_view>
#include <vector>

namespace kinepost {
namespace {

constexpr std::array<std::string_view, 3> COMPRESSION_SUFFIXES = {".gz", ".Z", ".bz2"};

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The compression suffix the name ends with, or an empty view.
std::string_view compression_suffix(std::string_view name) {
  for (const std::string_view suffix : COMPRESSION_SUFFIXES) {
    if (ends_with(name, suffix)) return suffix;
  }
  return {};
}

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The first existing candidate, else the first one.
std::string first_existing(const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates) {
    if (exists(candidate)) return candidate;
  }
  return candidates.front();
}

// The navigation candidates of a long RINEX 3 name "<stem>_XO.rnx" or
// ".crx" (stem ending before the two-letter type, X a system letter or M),
// without its compression suffix; empty when the name is not of that form.
std::vector<std::string> long_name_candidates(const std::string& directory, std::string_view name) {
  std::string_view base = name;
  if (!ends_with(base, ".rnx") && !ends_with(base, ".crx")) return {};
  base.remove_suffix(4);
  constexpr std::string_view SYSTEMS = "MGRECJIS";
  if (base.size() < 4 || base[base.size() - 3] != '_' || base.back() != 'O' ||
      SYSTEMS.find(base[base.size() - 2]) == std::string_view::npos) {
    return {};
  }
  const std::string_view stem = base.substr(0, base.size() - 3);
  std::vector<std::string_view> stems = {stem};
  // NNNNMRCCC_R_YYYYDDDHHMM_PPU_FFU: the interval field is the fifth.
  const std::size_t last = stem.rfind('_');
  std::size_t fields = 1;
  for (const char c : stem) fields += c == '_' ? 1 : 0;
  if (fields == 5 && last != std::string_view::npos) stems.push_back(stem.substr(0, last));
  std::vector<std::string> candidates;
  for (const std::string_view s : stems) {
    for (const char* type : {"_MN.rnx", "_GN.rnx"}) {
      const std::string path = directory + std::string(s) + type;
      candidates.push_back(path);
      candidates.push_back(path + ".gz");
    }
  }
  return candidates;
}

// True for a short RINEX 2 name "....yyt" ending in a dot, two digits and
// the type letter o or d (either case).
bool is_short_observation_name(std::string_view name) {
  if (name.size() < 4) return false;
  const std::size_t n = name.size();
  const char type = static_cast<char>(std::tolower(static_cast<unsigned char>(name[n - 1])));
  return name[n - 4] == '.' && std::isdigit(static_cast<unsigned char>(name[n - 3])) &&
         std::isdigit(static_cast<unsigned char>(name[n - 2])) && (type == 'o' || type == 'd');
}

}  // namespace

std::string derived_navigation_path(const std::string& observation_path) {
  if (observation_path.empty()) return observation_path;
  const std::size_t slash = observation_path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? std::string()
                                                           : observation_path.substr(0, slash + 1);
  const std::string_view name = std::string_view(observation_path).substr(directory.size());
  const std::string_view suffix = compression_suffix(name);
  const std::string_view plain = name.substr(0, name.size() - suffix.size());

  const std::vector<std::string> long_candidates = long_name_candidates(directory, plain);
  if (!long_candidates.empty()) return first_existing(long_candidates);

  if (!suffix.empty() && is_short_observation_name(plain)) {
    std::string navigation = directory + std::string(plain);
    navigation.back() = std::isupper(static_cast<unsigned char>(navigation.back())) ? 'N' : 'n';
    return first_existing({navigation, navigation + std::string(suffix)});
  }
  std::string navigation = observation_path;
  navigation.back() = 'n';
  return navigation;
}

}  // namespace kinepost
