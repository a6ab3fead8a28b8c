// The run driver: one post-processing job from RINEX files to a solution
// file.
#pragma once

#include <string>
#include <vector>

#include "common/records.hpp"

namespace kinepost {

// Driver results.
inline constexpr int RUN_OK = 0;
inline constexpr int RUN_NO_OBSERVATIONS = -3;
inline constexpr int RUN_NO_NAVIGATION = -4;
inline constexpr int RUN_NO_REFERENCE = -5;
inline constexpr int RUN_OUTPUT_ERROR = -6;

// inputs: rover obs, navigation, and in the relative modes reference obs.
// An empty output path writes to standard output. Returns one of the RUN_*
// codes; messages go through show_message, progress through report_progress
// (a non-zero answer aborts the pass under way).
int postprocess_files(const ProcOptions& options, const std::vector<std::string>& inputs,
                      const std::string& output_path);

}  // namespace kinepost
