// Comma-separated values as RFC 4180 writes them: records end with CR LF
// (a bare LF is taken too), fields are separated by commas, and a field in
// double quotes may hold commas, line breaks and doubled quotes ("").
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kinepost::cli {

struct CsvRecord {
  int line = 0;  // line of the file (1 = first) on which the record starts
  std::vector<std::string> fields;
};

// A malformed file; the message begins with "line N: ".
struct CsvError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Every record of text in file order. Empty lines are skipped; a UTF-8 byte
// order mark at the start is dropped. Throws CsvError on a quote inside an
// unquoted field, text after a closing quote, or a quote left open.
std::vector<CsvRecord> parse_csv(std::string_view text);

}  // namespace kinepost::cli
