// Fuzz target: the batch file reader (RFC 4180 records, the header's
// columns mapped onto the processing options, each job's arguments parsed
// by the processing command's parser). Every input must end in jobs or in
// errors, never both; each error names a line, and a job read must parse
// again to the same files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/batch_jobs.hpp"
#include "cli/process_options.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> errors;
  const std::vector<kinepost::cli::BatchJob> jobs = kinepost::cli::read_batch_jobs(text, errors);
  if (!errors.empty() && !jobs.empty()) std::abort();
  for (const std::string& error : errors) {
    if (error.rfind("line ", 0) != 0) std::abort();
  }
  for (const kinepost::cli::BatchJob& job : jobs) {
    const kinepost::cli::ProcessRequest again =
        kinepost::cli::parse_process_arguments(job.arguments);
    if (again.inputs != job.request.inputs || again.output_path != job.request.output_path ||
        again.output_path.empty()) {
      std::abort();
    }
  }
  return 0;
}
