// Forward/backward combination: two stored passes merged epoch by epoch.
#pragma once

#include <vector>

#include "common/records.hpp"
#include "postproc/solution_output.hpp"

namespace kinepost {

enum class StoreDirection { Forward, Backward };

// The forward and backward solution stores of one combined run. The forward
// store fills in ascending time, the backward store in descending time.
struct SolutionStores {
  std::vector<Solution> forward;
  std::vector<Solution> backward;
  std::size_t capacity = 0;
  StoreDirection direction = StoreDirection::Forward;
  // When one store is used up, the solutions left in the other (epochs that
  // only one pass solved, at the end of the run) are written too. The driver
  // clears this after an abort, so that an aborted run writes only what the
  // two passes have in common and an abort in the forward pass leaves the
  // file with its header alone.
  bool write_unpaired_tail = true;
};

// Creates both stores with room for capacity solutions, count 0, direction
// forward; 0, or -1 when the room cannot be had (then both are empty).
int open_solution_stores(SolutionStores& stores, std::size_t capacity);
void set_store_direction(SolutionStores& stores, StoreDirection direction);
// Appends to the store of the current direction; dropped when full.
void store_solution(SolutionStores& stores, const Solution& solution);
// Pairs the two stores in ascending time and writes every result.
void combine_solutions(const SolutionStores& stores, const OutputContext& context);
void release_solution_stores(SolutionStores& stores);

// Covariance-weighted merge of a and b into out; 0, or -1 when an inversion
// fails.
int smooth_estimates(const PositionEstimate& a, const PositionEstimate& b, PositionEstimate& out);

}  // namespace kinepost
