/*
 * Drives all the child processes from one thread. Each pass of the loop fills free worker slots,
 * waits for output on the pipes, reads it, and collects the jobs whose two pipes have both reached
 * end of file. End of file is thus the sign that a job is over, which is why the parent must not
 * keep a write end open. Results are stored by job index, so the order in which jobs finish does
 * not affect the order of the outcomes.
 */
#include "cli/batch_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

extern char** environ;

namespace kinepost::cli {
namespace {

using Clock = std::chrono::steady_clock;

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  // The source is left at -1, so a descriptor is closed once even when a RunningJob moves within
  // its vector.
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// The ends of a pipe, both closed on exec (the child gets its end by dup2).
bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  // Without O_CLOEXEC a job started later would inherit the pipe ends of its siblings, and their
  // end of file would be held back until it ended too.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

// The largest part of a job's standard output kept: the summary line is short.
constexpr std::size_t MAX_KEPT_OUTPUT = 4096;

struct RunningJob {
  std::size_t index = 0;
  pid_t pid = -1;
  Fd out, err;              // read ends of the job's standard output and error
  std::string out_text;     // what the job wrote on standard output
  std::string err_pending;  // an unfinished message line
  Clock::time_point start;
};

// Keeps references to the jobs and settings, which must outlive it. run is meant for one call,
// since it moves the outcomes out.
class BatchRun {
 public:
  BatchRun(const std::vector<const BatchJob*>& jobs, const RunnerSettings& settings,
           std::FILE* messages)
      : jobs_(jobs),
        settings_(settings),
        messages_(messages),
        outcomes_(jobs.size()),
        started_at_(Clock::now()) {}

  std::vector<JobOutcome> run() {
    std::size_t next = 0;
    while (true) {
      // A worker count below 1 is taken as 1; with 0 the loop would end without starting anything.
      // A failed start takes no slot, so with keep_going the next job is tried at once.
      while (running_.size() < static_cast<std::size_t>(std::max(settings_.workers, 1)) &&
             next < jobs_.size() && (settings_.keep_going || !failed_)) {
        start(next++);
      }
      // Nothing is running and nothing more may start: the jobs are used up, or a failure has
      // stopped the rest, whose outcomes keep started false.
      if (running_.empty()) break;
      draw_status();
      wait_for_output();
      reap_finished();
    }
    clear_status();
    return std::move(outcomes_);
  }

 private:
  void start(std::size_t index) {
    const BatchJob& job = *jobs_[index];
    JobOutcome& outcome = outcomes_[index];
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(settings_.program.c_str()));
    for (const std::string& a : job.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    RunningJob r;
    r.index = index;
    // These close when start returns, leaving the child with the only write ends.
    Fd out_write, err_write;
    if (!make_pipe(r.out, out_write) || !make_pipe(r.err, err_write)) {
      fail_start(index, std::strerror(errno));
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Jobs running side by side get an empty input instead of competing for the terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);
    r.start = Clock::now();
    // posix_spawn returns its error number, so errno is not consulted.
    const int error =
        posix_spawn(&r.pid, settings_.program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
      fail_start(index, std::strerror(error));
      return;
    }
    outcome.started = true;
    running_.push_back(std::move(r));
  }

  void fail_start(std::size_t index, const std::string& why) {
    outcomes_[index].spawn_error = why;
    failed_ = true;
    // A job that could not start still counts as done, so the status line can reach the total.
    ++done_;
    ++failures_;
    message(*jobs_[index], "cannot start " + settings_.program + ": " + why);
  }

  void wait_for_output() {
    // Rebuilt on each call, because pipes close and jobs come and go between calls.
    std::vector<pollfd> fds;
    for (const RunningJob& r : running_) {
      for (const Fd* fd : {&r.out, &r.err}) {
        if (fd->open()) fds.push_back(pollfd{fd->get(), POLLIN, 0});
      }
    }
    if (fds.empty()) return;
    // A timeout keeps the elapsed time of the status line moving.
    if (::poll(fds.data(), fds.size(), 500) <= 0) return;
    for (RunningJob& r : running_) {
      drain(r, r.out, false);
      drain(r, r.err, true);
    }
  }

  // Reads what is there without blocking: poll said so, or EOF closes it.
  void drain(RunningJob& r, Fd& fd, bool is_error) {
    if (!fd.open()) return;
    pollfd p{fd.get(), POLLIN, 0};
    // The earlier poll only said that some pipe was ready; asking again for this one keeps read
    // from blocking on a quiet job.
    if (::poll(&p, 1, 0) <= 0) return;
    char buffer[4096];
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) return;
    // A read error is handled like end of file, so the job can still be collected.
    if (got <= 0) {
      fd.reset();
      // The last message may lack a newline and would otherwise be lost.
      if (is_error && !r.err_pending.empty()) {
        message(*jobs_[r.index], r.err_pending);
        r.err_pending.clear();
      }
      return;
    }
    const std::string_view data(buffer, static_cast<std::size_t>(got));
    if (!is_error) {
      // With 4000 bytes kept and 500 read, 96 are added and the rest dropped. Reading goes on past
      // the limit, so that a talkative job does not stall on a full pipe.
      r.out_text.append(
          data.substr(0, MAX_KEPT_OUTPUT - std::min(MAX_KEPT_OUTPUT, r.out_text.size())));
      return;
    }
    r.err_pending.append(data);
    std::size_t end;
    // One read may bring several lines or cut one: "a\nb" passes on "a" and keeps "b" until its
    // newline comes.
    while ((end = r.err_pending.find('\n')) != std::string::npos) {
      message(*jobs_[r.index], r.err_pending.substr(0, end));
      r.err_pending.erase(0, end + 1);
    }
  }

  void reap_finished() {
    for (auto it = running_.begin(); it != running_.end();) {
      if (it->out.open() || it->err.open()) {
        ++it;
        continue;
      }
      finish(*it);
      it = running_.erase(it);
    }
  }

  void finish(const RunningJob& r) {
    JobOutcome& outcome = outcomes_[r.index];
    int status = 0;
    // Output may end slightly before the process does, so this can wait; a wait broken by a signal
    // is repeated.
    while (::waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.seconds = std::chrono::duration<double>(Clock::now() - r.start).count();
    if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    // Both numbers must be read: "epochs 120 fixed 95" sets counted, other text leaves it false.
    // This does not affect ok().
    outcome.counted = std::sscanf(r.out_text.c_str(), "epochs %lld fixed %lld", &outcome.epochs,
                                  &outcome.fixed) == 2;
    ++done_;
    if (!outcome.ok()) {
      failed_ = true;
      ++failures_;
    }
  }

  void message(const BatchJob& job, const std::string& text) {
    // The status line is wiped first so the message starts on an empty line; the next pass draws
    // it again.
    clear_status();
    std::fprintf(messages_, "%s: %s\n", job_name(job).c_str(), text.c_str());
    std::fflush(messages_);
  }

  void draw_status() {
    if (!settings_.progress) return;
    constexpr int WIDTH = 30;
    const int total = static_cast<int>(jobs_.size());
    // Multiplied before dividing to keep the integer precision: 3 of 8 jobs give 90 / 8 = 11 marks
    // and 19 dots.
    const int filled = total > 0 ? done_ * WIDTH / total : WIDTH;
    const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                            std::string(static_cast<std::size_t>(WIDTH - filled), '.');
    const long elapsed =
        static_cast<long>(std::chrono::duration<double>(Clock::now() - started_at_).count());
    char text[160];
    std::snprintf(text, sizeof text, "[%s] %d/%d done, %zu running, %d failed, %ld s", bar.c_str(),
                  done_, total, running_.size(), failures_, elapsed);
    // Redrawn only when it changes (or after a message cleared it).
    if (status_shown_ && shown_status_ == text) return;
    shown_status_ = text;
    // Returns to the line start and erases to its end, so a shorter text leaves no remains of a
    // longer one.
    std::fprintf(messages_, "\r%s\033[K", text);
    std::fflush(messages_);
    status_shown_ = true;
  }

  void clear_status() {
    // With progress off nothing was drawn, so no escape codes reach the messages.
    if (!status_shown_) return;
    std::fputs("\r\033[K", messages_);
    status_shown_ = false;
  }

  const std::vector<const BatchJob*>& jobs_;
  const RunnerSettings& settings_;
  std::FILE* messages_;
  std::vector<JobOutcome> outcomes_;
  std::vector<RunningJob> running_;
  Clock::time_point started_at_;
  int done_ = 0;
  int failures_ = 0;
  // Stays set once a job has failed; run reads it to decide whether more may start.
  bool failed_ = false;
  bool status_shown_ = false;
  std::string shown_status_;
};

}  // namespace

std::string job_name(const BatchJob& job) {
  return "job " + std::to_string(job.number) + " (" + job.request.output_path + ")";
}

std::vector<JobOutcome> run_batch_jobs(const std::vector<const BatchJob*>& jobs,
                                       const RunnerSettings& settings, std::FILE* messages) {
  return BatchRun(jobs, settings, messages).run();
}

}  // namespace kinepost::cli
