// Small text helpers of the simulator's fixed-column file writers.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace kinepost::sim {

// Appends printf-formatted text (at most 127 characters: every field of the
// writers is far shorter).
template <typename... Args>
void append_format(std::string& out, const char* format, Args... args) {
  char buffer[128];
  const int n = std::snprintf(buffer, sizeof buffer, format, args...);
  if (n > 0) {
    out.append(buffer, static_cast<std::size_t>(n) < sizeof buffer ? static_cast<std::size_t>(n)
                                                                   : sizeof buffer - 1);
  }
}

template <typename... Args>
std::string format_text(const char* format, Args... args) {
  std::string s;
  append_format(s, format, args...);
  return s;
}

// Drops the blanks at the end of the line that starts at line_start.
inline void trim_trailing_blanks(std::string& out, std::size_t line_start) {
  while (out.size() > line_start && out.back() == ' ') out.pop_back();
}

// A calendar field as a whole number.
inline int whole(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace kinepost::sim
