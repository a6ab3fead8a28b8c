// The command-line scan (and its whole-number reading) shared by the
// sub-commands that take a file and options: positional arguments (also "-" and empty ones), "--"
// ending the options, and values either as the next argument or after "=" in a long option
// ("--sep=,"). Usage faults are thrown as the command's own Error type (constructed from the
// message).
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kinepost::cli {

// A whole decimal integer, nothing before or after it.
inline std::optional<int> parse_int(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

template <class Error>
class OptionScanner {
 public:
  // argv[0] is the sub-command's name and is not scanned.
  OptionScanner(int argc, char** argv) : argc_(argc), argv_(argv) {}

  // Moves to the next option, collecting positional arguments on the way;
  // false when the arguments are used up.
  bool next() {
    while (++index_ < argc_) {
      std::string arg = argv_[index_];
      if (options_ended_ || arg.empty() || arg[0] != '-' || arg == "-") {
        positional_.push_back(arg);
        continue;
      }
      if (arg == "--") {
        options_ended_ = true;
        continue;
      }
      inline_value_.reset();
      if (const std::size_t equals = arg.find('=');
          arg.rfind("--", 0) == 0 && equals != std::string::npos) {
        inline_value_ = arg.substr(equals + 1);
        arg.resize(equals);
      }
      option_ = arg;
      return true;
    }
    return false;
  }

  // The option met by next(), without an "=value" part.
  const std::string& option() const { return option_; }

  // The option's value: after "=", else the next argument.
  std::string value() {
    if (inline_value_) return *inline_value_;
    if (index_ + 1 >= argc_) throw Error("option " + option_ + " needs a value");
    return argv_[++index_];
  }

  // Refuses a value given to an option that takes none.
  void no_value() const {
    if (inline_value_) throw Error("option " + option_ + " takes no value");
  }

  const std::vector<std::string>& positional() const { return positional_; }

 private:
  int argc_;
  char** argv_;
  int index_ = 0;
  bool options_ended_ = false;
  std::string option_;
  std::optional<std::string> inline_value_;
  std::vector<std::string> positional_;
};

}  // namespace kinepost::cli
