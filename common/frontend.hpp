// The two functions through which the library talks to the user. Whichever
// front end runs the library (desktop window, command line, tests) binds its
// own implementations once at start; unbound, messages go to stderr and
// progress never asks for an abort.
#pragma once

#include <functional>
#include <string>

namespace kinepost {

struct FrontEnd {
  std::function<void(const std::string& text)> message;
  std::function<int(int percent)> progress;  // non-zero = abort requested
};

// Binds the front end's functions; returns the previous binding.
FrontEnd bind_front_end(FrontEnd front_end);

// printf-style; the formatted text is handed to the bound message function.
void show_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
int report_progress(int percent);

// Binds a front end for the life of a scope (tests, nested tools) and restores
// the previous one afterwards.
class ScopedFrontEnd {
 public:
  explicit ScopedFrontEnd(FrontEnd front_end) : previous_(bind_front_end(std::move(front_end))) {}
  ~ScopedFrontEnd() { bind_front_end(std::move(previous_)); }
  ScopedFrontEnd(const ScopedFrontEnd&) = delete;
  ScopedFrontEnd& operator=(const ScopedFrontEnd&) = delete;

 private:
  FrontEnd previous_;
};

}  // namespace kinepost
