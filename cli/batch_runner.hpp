// Runs the jobs of a batch, each in a process of its own: the command-line
// program started again with the job's arguments (an argument vector, no
// shell), at most a given number at a time. A job's messages are passed on
// line by line with the job's name in front, so that lines of jobs running
// side by side never mix; its solution counts are read from the --summary
// line it prints.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/batch_jobs.hpp"

namespace kinepost::cli {

struct JobOutcome {
  bool started = false;
  int exit_status = -1;     // the process's exit status when it exited
  int signal = 0;           // the signal that ended it, or 0
  std::string spawn_error;  // why the process could not be started
  bool counted = false;     // the summary line was read
  long long epochs = 0;     // solutions written
  long long fixed = 0;      // of them with fixed ambiguities
  double seconds = 0.0;     // wall time from start to end
  bool ok() const { return started && signal == 0 && exit_status == 0; }
};

struct RunnerSettings {
  std::string program;  // path of kinepost-cli
  int workers = 1;
  bool keep_going = false;  // start the remaining jobs after a failure
  bool progress = false;    // redraw a status line on messages (a terminal)
};

// Runs jobs and returns one outcome per job in the same order. Without
// keep_going no job starts after one has failed (the running ones finish).
// Messages and the status line go to messages.
std::vector<JobOutcome> run_batch_jobs(const std::vector<const BatchJob*>& jobs,
                                       const RunnerSettings& settings, std::FILE* messages);

// "job 3 (out/a.pos)": how messages and the summary name a job.
std::string job_name(const BatchJob& job);

}  // namespace kinepost::cli
