/*
 * Routes messages and progress through one function-local binding, created empty on first use, so
 * each callback is tested before its call.
 */
#include "common/frontend.hpp"

#include <cstdarg>
#include <cstdio>
#include <utility>
#include <vector>

namespace kinepost {
namespace {

// The one process-wide binding: set once at start by the front end. Run
// state never lives here.
FrontEnd& bound_front_end() {
  static FrontEnd front_end;
  return front_end;
}

}  // namespace

FrontEnd bind_front_end(FrontEnd front_end) {
  return std::exchange(bound_front_end(), std::move(front_end));
}

void show_message(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list copy;
  // Measuring consumes the list it reads, so it gets a copy and args stays intact for the printing
  // pass.
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  // An empty or failed format leaves text empty, and it is still delivered; "abc" measures 3 and
  // prints into 4 bytes, terminator included.
  if (length > 0) {
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    text.assign(buffer.data(), static_cast<std::size_t>(length));
  }
  va_end(args);
  const FrontEnd& front_end = bound_front_end();
  if (front_end.message) {
    front_end.message(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

int report_progress(int percent) {
  const FrontEnd& front_end = bound_front_end();
  return front_end.progress ? front_end.progress(percent) : 0;
}

}  // namespace kinepost
