// kinepost-cli batch JOBS [-j N] [--shard K/N] [--keep-going]: the jobs of a
// CSV file on N processes of this machine, or the K-th share of them in one
// task of a Slurm job array.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/batch_command.hpp"
#include "cli/batch_conflicts.hpp"
#include "cli/batch_jobs.hpp"
#include "cli/batch_runner.hpp"
#include "cli/commands.hpp"
#include "cli/process_options.hpp"

namespace kinepost::cli {
namespace {

// Turns a jobs file into a set of child runs and an exit status. run_batch_command drives it in a
// fixed order: arguments are parsed into a BatchRequest, the shard is settled, the jobs file is
// read and checked as a whole, the shard's jobs are picked, and run_batch_jobs runs them before
// the summary is printed. Whatever stops it before that run ends in EXIT_USAGE, so a usage error
// means no job has started. The two shard functions outside the unnamed namespace share the strict
// number parsing used for the options.
constexpr const char* BATCH_HELP =
    "usage: kinepost-cli batch JOBS [-j N] [--shard K/N] [--keep-going]\n"
    "\n"
    "Runs the post-processing jobs of the CSV file JOBS, each in a process of\n"
    "its own, and prints a summary table. JOBS has a header line and one job per\n"
    "line; the columns rover and output are required, navigation and base\n"
    "optional, and every other column is a processing option without its dashes\n"
    "(mode, freq, solution, elmask, ratio, ref-xyz, inst-ar, ...). An empty cell\n"
    "keeps the option's default; flags take yes or no. Jobs that would write one\n"
    "file twice, or write an input of any job, are refused before any job starts.\n"
    "\n"
    "options:\n"
    "  -j N          jobs at a time (default: the processors available)\n"
    "  --shard K/N   only jobs K, K+N, K+2N, ... (counted from 0); default from\n"
    "                the Slurm array task (SLURM_ARRAY_TASK_ID) when set\n"
    "  --keep-going  start the remaining jobs after one has failed\n"
    "  -h, --help    this text\n"
    "\n"
    "exit status: 0 every job succeeded; 1 a job failed or did not run; 2 usage\n"
    "error, unreadable or invalid JOBS, or refused jobs\n";

// Thrown only while arguments are parsed; run_batch_command catches it and turns it into a message
// and EXIT_USAGE.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The whole text must be one decimal number: "12" gives 12, while "", "12x", " 12", "+12" and a
// value too large for long give nullopt. A minus sign is accepted, so callers check the range
// themselves.
std::optional<long> whole_number(std::string_view text) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits at the first slash and keeps 0 <= K < N, which the modulo selection of jobs relies on:
// "2/4" gives {2, 4}, while "4/4", "1/0" and "1/2/3" give nullopt.
std::optional<Shard> parse_shard_text(const std::string& text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const auto index = whole_number(std::string_view(text).substr(0, slash));
  const auto count = whole_number(std::string_view(text).substr(slash + 1));
  if (!index || !count || *count < 1 || *index < 0 || *index >= *count) return std::nullopt;
  return Shard{*index, *count};
}

// The processors this process may run on (its affinity mask, which a
// scheduler may have narrowed), or the CPUs a Slurm job step was given.
int default_workers() {
  int count = 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  // If the call fails, count stays 1, so there is always at least one worker.
  if (sched_getaffinity(0, sizeof set, &set) == 0) count = std::max(1, CPU_COUNT(&set));
  if (const char* slurm = std::getenv("SLURM_CPUS_PER_TASK")) {
    // The Slurm value can only lower the count: with 8 processors in the mask, 4 gives 4 and 16
    // leaves 8. Being below an int also makes the cast lossless.
    if (const auto cpus = whole_number(slurm); cpus && *cpus >= 1 && *cpus < count) {
      count = static_cast<int>(*cpus);
    }
  }
  return count;
}

struct BatchRequest {
  std::string jobs_path;
  int workers = 0;  // 0: default_workers()
  std::optional<Shard> shard;
  bool keep_going = false;
  bool help = false;
};

// Reads left to right, and a repeated option keeps its last value. Help does not end the loop, so
// a bad argument after -h is still an error.
BatchRequest parse_batch_arguments(const std::vector<std::string>& args) {
  BatchRequest request;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& arg = args[k];
    // Advances the loop's own k, so the value is not read again as an argument. It is taken
    // whatever it looks like: in "-j -h" the text "-h" is the value of -j and is refused as a
    // number.
    const auto value = [&]() -> const std::string& {
      if (k + 1 >= args.size()) throw UsageError("option " + arg + " needs a value");
      return args[++k];
    };
    if (arg == "-h" || arg == "--help") {
      request.help = true;
    } else if (arg == "-j") {
      const std::string& text = value();
      const auto n = whole_number(text);
      if (!n || *n < 1 || *n > 4096)
        throw UsageError("-j takes a number of jobs 1..4096, got '" + text + "'");
      request.workers = static_cast<int>(*n);
    } else if (arg == "--shard") {
      const std::string& text = value();
      request.shard = parse_shard_text(text);
      if (!request.shard) {
        throw UsageError("--shard takes K/N with 0 <= K < N, got '" + text + "'");
      }
    } else if (arg == "--keep-going") {
      request.keep_going = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw UsageError("unknown option: " + arg);
    } else if (request.jobs_path.empty()) {
      request.jobs_path = arg;
    } else {
      throw UsageError("more than one jobs file: '" + arg + "'");
    }
  }
  if (!request.help && request.jobs_path.empty()) throw UsageError("no jobs file");
  return request;
}

// The order of the tests matters: signal and exit status mean something only for a job that
// started, and a signal takes precedence over the exit status.
std::string status_text(const JobOutcome& outcome) {
  if (!outcome.spawn_error.empty()) return "not started";
  if (!outcome.started) return "not run";
  if (outcome.signal != 0) return "signal " + std::to_string(outcome.signal);
  return std::to_string(outcome.exit_status);
}

// Row k pairs jobs[k] with outcomes[k], so both must have the same order and outcomes at least as
// many entries as jobs.
void print_summary(const std::vector<const BatchJob*>& jobs,
                   const std::vector<JobOutcome>& outcomes, double seconds, std::FILE* out) {
  std::fprintf(out, "%5s %6s %-11s %8s %7s %9s  %s\n", "job", "line", "status", "epochs", "fixed",
               "seconds", "output");
  int ok = 0, failed = 0, not_run = 0;
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    const JobOutcome& o = outcomes[k];
    char epochs[32] = "-", fixed[32] = "-", time[32] = "-";
    if (o.counted) {
      std::snprintf(epochs, sizeof epochs, "%lld", o.epochs);
      // Guards the division when a solution has no epochs; the column then keeps its dash. With 3
      // fixed of 8 epochs it shows 37.5%.
      if (o.epochs > 0) {
        std::snprintf(fixed, sizeof fixed, "%.1f%%",
                      100.0 * static_cast<double>(o.fixed) / o.epochs);
      }
    }
    if (o.started) std::snprintf(time, sizeof time, "%.2f", o.seconds);
    std::fprintf(out, "%5d %6d %-11s %8s %7s %9s  %s\n", jobs[k]->number, jobs[k]->line,
                 status_text(o).c_str(), epochs, fixed, time, jobs[k]->request.output_path.c_str());
    if (o.ok()) {
      ++ok;
    } else if (o.started || !o.spawn_error.empty()) {
      ++failed;
    } else {
      ++not_run;
    }
  }
  std::fprintf(out, "%zu jobs: %d succeeded, %d failed, %d not run; %.2f s\n", jobs.size(), ok,
               failed, not_run, seconds);
}

// An empty file gives an empty string, not nullopt, so it goes on to the job parser instead of
// being reported as unreadable.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// The resolved link names the running executable whatever the working directory or PATH; argv0 is
// only the fallback.
std::string self_program(const char* argv0) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string(argv0) : self.string();
}

}  // namespace

std::optional<Shard> parse_shard(const std::string& text) { return parse_shard_text(text); }

// Has three results: a shard; nullopt with error untouched when this is no array task; nullopt
// with error set when the array cannot be mapped. The caller must pass an empty error to tell the
// last two apart.
std::optional<Shard> shard_from_environment(std::string& error) {
  const char* id_text = std::getenv("SLURM_ARRAY_TASK_ID");
  if (id_text == nullptr) return std::nullopt;
  const auto variable = [](const char* name, const char* fallback) {
    const char* text = std::getenv(name);
    return std::string(text != nullptr ? text : fallback);
  };
  const std::string min_text = variable("SLURM_ARRAY_TASK_MIN", "0");
  const std::string step_text = variable("SLURM_ARRAY_TASK_STEP", "1");
  // Without the count (older Slurm) it follows from the range.
  const std::string count_text = variable("SLURM_ARRAY_TASK_COUNT", "");
  const std::string max_text = variable("SLURM_ARRAY_TASK_MAX", "");
  const auto id = whole_number(id_text);
  const auto min = whole_number(min_text);
  const auto step = whole_number(step_text);
  std::optional<long> count = whole_number(count_text);
  if (!count && min && step && *step >= 1) {
    if (const auto max = whole_number(max_text); max && *max >= *min) {
      // For tasks 1 to 10 in steps of 3 this is (10 - 1) / 3 + 1 = 4, the tasks 1, 4, 7 and 10.
      count = (*max - *min) / *step + 1;
    }
  }
  if (id && count && min && step && *step >= 1 && *count >= 1 && *id >= *min &&
      (*id - *min) % *step == 0 && (*id - *min) / *step < *count) {
    // Renumbers the task ids from 0 without gaps: in that array task 7 becomes (7 - 1) / 3 = 2,
    // shard 2 of 4.
    return Shard{(*id - *min) / *step, *count};
  }
  // Running every job in every task would write each output many times.
  error = std::string("the Slurm array task ") + id_text + " (min " + min_text + ", step " +
          step_text + ", count " + (count_text.empty() ? "unset" : count_text) +
          ") is not one of an evenly spaced array; give --shard K/N";
  return std::nullopt;
}

// Needs argc >= 1, since parsing starts at argv + 1.
int run_batch_command(int argc, char** argv) {
  BatchRequest request;
  try {
    request = parse_batch_arguments(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "kinepost-cli batch: %s\n(kinepost-cli batch --help lists the options)\n",
                 e.what());
    return EXIT_USAGE;
  }
  if (request.help) {
    std::fputs(BATCH_HELP, stdout);
    return EXIT_OK;
  }
  // An explicit --shard wins, and the Slurm variables are then not looked at.
  if (!request.shard) {
    std::string error;
    request.shard = shard_from_environment(error);
    if (!error.empty()) {
      std::fprintf(stderr, "kinepost-cli batch: %s\n", error.c_str());
      return EXIT_USAGE;
    }
  }
  const std::optional<std::string> text = read_file(request.jobs_path);
  if (!text) {
    std::fprintf(stderr, "kinepost-cli batch: cannot read %s\n", request.jobs_path.c_str());
    return EXIT_USAGE;
  }
  std::vector<std::string> errors;
  const std::vector<BatchJob> jobs = read_batch_jobs(*text, errors);
  // Conflicts are sought among all jobs, before the shard is applied, so a clash between jobs of
  // different shards is caught in every task. The jobs file itself is passed along too.
  if (errors.empty()) errors = find_conflicts(jobs, {request.jobs_path});
  if (!errors.empty()) {
    for (const std::string& e : errors) {
      // Drops the first five characters of each message so that the file name takes their place.
      // Both sources must keep a prefix of that length; substr throws on a shorter message.
      std::fprintf(stderr, "%s:%s\n", request.jobs_path.c_str(), e.substr(5).c_str());
    }
    std::fprintf(stderr, "kinepost-cli batch: no job started\n");
    return EXIT_USAGE;
  }
  // Points into jobs, which must stay alive and unchanged until the summary is printed.
  std::vector<const BatchJob*> selected;
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    // With 7 jobs, shard 1/3 takes the positions 1 and 4. A shard beyond the number of jobs
    // selects none.
    if (!request.shard || static_cast<long>(k) % request.shard->count == request.shard->index) {
      selected.push_back(&jobs[k]);
    }
  }
  if (request.shard) {
    std::fprintf(stderr, "kinepost-cli batch: shard %ld/%ld, %zu of %zu jobs\n",
                 request.shard->index, request.shard->count, selected.size(), jobs.size());
  }
  RunnerSettings settings;
  settings.program = self_program(argv[0]);
  settings.workers = request.workers > 0 ? request.workers : default_workers();
  settings.keep_going = request.keep_going;
  settings.progress = isatty(STDERR_FILENO) != 0;
  // A steady clock, so a change of the system time during a long batch does not distort the total.
  const auto start = std::chrono::steady_clock::now();
  const std::vector<JobOutcome> outcomes = run_batch_jobs(selected, settings, stderr);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The table goes to stdout and the messages to stderr, so the table can be redirected alone.
  print_summary(selected, outcomes, seconds, stdout);
  std::fflush(stdout);
  for (const JobOutcome& o : outcomes) {
    // Jobs that were not run also make the batch fail; with no outcomes the result is EXIT_OK.
    if (!o.ok()) return EXIT_FAILED;
  }
  return EXIT_OK;
}

}  // namespace kinepost::cli
