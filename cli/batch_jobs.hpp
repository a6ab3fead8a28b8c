// The jobs of a batch file: a CSV table with a header line and one job per
// line. The columns rover and output are required, navigation and base
// optional; every other column is named after an option of the processing
// command without its dashes (mode, freq, elmask, ref-xyz, inst-ar, ...),
// so that every option the command has is a column too. A column may appear
// more than once for a repeatable option. An empty cell leaves the option
// at its default; a flag's cell is yes/no (also true/false, on/off, 1/0).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/process_options.hpp"

namespace kinepost::cli {

struct BatchJob {
  int number = 0;  // 1 = the first job of the file
  int line = 0;    // line of the batch file on which the job starts
  // The processing command's arguments (without the program name): the
  // options, -o OUTPUT --summary, then -- ROVER NAVIGATION BASE.
  std::vector<std::string> arguments;
  ProcessRequest request;  // the arguments as the command parses them
};

// The jobs of a batch file's text. Every problem found goes into errors, one
// text each beginning with "line N: " (unknown or repeated columns, a
// missing required column, a wrong number of fields, bad option values,
// missing file names), and no job is returned then.
std::vector<BatchJob> read_batch_jobs(std::string_view text, std::vector<std::string>& errors);

}  // namespace kinepost::cli
