/*
 * Finds clashes between file names by first entering each job's output in a map keyed by file
 * identity, then looking up the inputs and the kept files in that map. The outputs have to be
 * complete before the lookups start, because a job may read what a later line writes. Nothing is
 * created or changed on disk; the result is text only.
 */
#include "cli/batch_conflicts.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <system_error>

namespace kinepost::cli {

FileKey file_key(const std::string& name) {
  FileKey key;
  struct stat info {};
  if (::stat(name.c_str(), &info) == 0) {
    key.exists = true;
    key.device = static_cast<unsigned long long>(info.st_dev);
    key.inode = static_cast<unsigned long long>(info.st_ino);
    // path stays empty here, so two names of one inode compare equal.
    return key;
  }
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(name, error);
  if (error) path = name;
  // Resolves the part that exists and keeps the rest: in /w, "new/../a.pos" and "a.pos" both
  // become "/w/a.pos".
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  key.path = (error ? path : resolved).lexically_normal().string();
  return key;
}

std::vector<std::string> find_conflicts(const std::vector<BatchJob>& jobs,
                                        const std::vector<std::string>& kept) {
  std::vector<std::string> conflicts;
  const auto at_line = [](const BatchJob& job) {
    return "line " + std::to_string(job.line) + ": ";
  };
  std::map<FileKey, const BatchJob*> writers;
  for (const BatchJob& job : jobs) {
    // emplace keeps the first writer, so a third job with the same output is also reported against
    // the first.
    const auto [at, inserted] = writers.emplace(file_key(job.request.output_path), &job);
    if (!inserted) {
      conflicts.push_back(at_line(job) + "output '" + job.request.output_path +
                          "' is also the output of the job on line " +
                          std::to_string(at->second->line) + " ('" +
                          at->second->request.output_path + "')");
    }
  }
  for (const BatchJob& reader : jobs) {
    for (const std::string& input : reader.request.inputs) {
      if (input.empty()) continue;
      const auto writer = writers.find(file_key(input));
      if (writer == writers.end()) continue;
      const BatchJob& w = *writer->second;
      // The message starts with the writer's line, even when the reader comes earlier in the file.
      conflicts.push_back(at_line(w) + "output '" + w.request.output_path + "' is an input of " +
                          (&w == &reader ? std::string("the same job")
                                         : "the job on line " + std::to_string(reader.line)) +
                          " ('" + input + "')");
    }
  }
  for (const std::string& file : kept) {
    const auto writer = writers.find(file_key(file));
    if (writer == writers.end()) continue;
    const BatchJob& w = *writer->second;
    conflicts.push_back(at_line(w) + "output '" + w.request.output_path + "' would replace '" +
                        file + "'");
  }
  return conflicts;
}

}  // namespace kinepost::cli
