// What the command-line tests share: a scratch folder per test and a run of
// a program with its output captured into files (so not on a terminal).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kinepost::cli::test_support {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A scratch folder per test, named after it and removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    path_ = std::filesystem::temp_directory_path() /
            ("kinepost-cli-test-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

struct CliResult {
  int status = -1;
  std::string out, err;
};

// Runs program with args, stdout and stderr captured into the scratch
// folder's stdout.txt and stderr.txt. prefix (environment assignments)
// goes before the program; in_scratch runs it with the scratch folder as
// its working folder.
inline CliResult run_program(const std::string& program, const std::vector<std::string>& args,
                             const ScratchDir& scratch, const std::string& prefix = "",
                             bool in_scratch = false) {
  std::string command;
  if (in_scratch) command = "cd " + shell_quote(scratch.path().string()) + " && ";
  command += prefix + shell_quote(program);
  for (const std::string& a : args) command += ' ' + shell_quote(a);
  const std::string out = scratch.file("stdout.txt"), err = scratch.file("stderr.txt");
  command += " >" + shell_quote(out) + " 2>" + shell_quote(err) + " </dev/null";
  const int raw = std::system(command.c_str());
  CliResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = read_text(out);
  r.err = read_text(err);
  return r;
}

}  // namespace kinepost::cli::test_support
