// Why a run solved no epoch: the likely cause, found from the run's own
// observations and ephemerides, for the message that ends such a run.
#pragma once

#include <string>
#include <vector>

#include "common/records.hpp"

namespace kinepost {

struct RunState;

// The likely cause, as the text after "error : no solution : ". In this
// order: no rover satellite has an ephemeris within the validity window at
// any epoch (a navigation file of another day); no epoch has four
// satellites with a usable ephemeris; the rover can be solved without a mask
// but at no epoch do four satellites reach the run's elevation mask; in the
// relative modes no epoch holds both rover and base records; otherwise the
// general "no epoch could be solved". A run of systems other than GPS alone
// counts the satellites of its systems as the multi-system single point
// takes them (3 plus one per system, a system with a single satellite left
// out) and names the systems in the causes that depend on them.
std::string no_solution_cause(const RunState& run, const ProcOptions& options);

// Warnings of a relative run whose rover and base files are one file, or
// whose rover and base observations never overlap in time; empty texts are
// left out. The run goes on unchanged.
std::vector<std::string> relative_run_warnings(const RunState& run,
                                               const std::vector<std::string>& inputs);

}  // namespace kinepost
