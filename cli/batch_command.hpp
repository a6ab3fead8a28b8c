// The parts of kinepost-cli batch that tests reach directly.
#pragma once

#include <optional>
#include <string>

namespace kinepost::cli {

// One share of a batch: the jobs whose index (from 0) leaves index when
// divided by count.
struct Shard {
  long index = 0;
  long count = 1;
};

// "K/N" with 0 <= K < N; nullopt for anything else.
std::optional<Shard> parse_shard(const std::string& text);

// The share of a Slurm job-array task: SLURM_ARRAY_TASK_ID counted from
// SLURM_ARRAY_TASK_MIN in steps of SLURM_ARRAY_TASK_STEP, out of
// SLURM_ARRAY_TASK_COUNT (or, where that is not set, the range up to
// SLURM_ARRAY_TASK_MAX). nullopt outside a job array, and also (with error
// set) for a task that an uneven array (--array=1,5,6) leaves unplaceable.
std::optional<Shard> shard_from_environment(std::string& error);

}  // namespace kinepost::cli
