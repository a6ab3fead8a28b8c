#include "postproc/combine.hpp"

#include <new>
#include <stdexcept>

#include "common/gtime.hpp"
#include "common/matrix.hpp"

namespace kinepost {
namespace {

// Fixed solutions of the two passes agree when, on every ECEF axis, their
// difference squared is within 16 times the sum of their variances: four
// standard deviations of the combined uncertainty. Two passes that fixed
// different integer sets to the same epoch disagree by at least a cycle on
// some axis and fail this test.
bool fixed_pair_agrees(const PositionEstimate& a, const PositionEstimate& b) {
  for (int k = 0; k < 3; ++k) {
    const double d = a.position[k] - b.position[k];
    if (d * d > 16.0 * (a.covariance[k * 4] + b.covariance[k * 4])) return false;
  }
  return true;
}

// The combined solution of one epoch solved by both passes with the same
// status; false when the covariances cannot be merged.
bool merge_pair(const Solution& forward, const Solution& backward, double dt, Solution& out) {
  out = Solution{};
  int status = forward.status;
  if (status == SolutionStatus::Fixed &&
      !fixed_pair_agrees(forward.fixed_estimate, backward.fixed_estimate)) {
    status = SolutionStatus::Float;
  }
  const int merged =
      status == SolutionStatus::Fixed
          ? smooth_estimates(forward.fixed_estimate, backward.fixed_estimate, out.fixed_estimate)
          : smooth_estimates(forward.estimate, backward.estimate, out.estimate);
  if (merged != 0) return false;
  out.time = time_add_seconds(forward.time, -dt / 2.0);  // midpoint of the two times
  out.status = status;
  out.satellite_count = forward.satellite_count;
  return true;
}

}  // namespace

int open_solution_stores(SolutionStores& stores, std::size_t capacity) {
  release_solution_stores(stores);
  try {
    stores.forward.reserve(capacity);
    stores.backward.reserve(capacity);
  } catch (const std::bad_alloc&) {
    release_solution_stores(stores);
    return -1;
  } catch (const std::length_error&) {
    release_solution_stores(stores);
    return -1;
  }
  stores.capacity = capacity;
  stores.direction = StoreDirection::Forward;
  stores.write_unpaired_tail = true;
  return 0;
}

void set_store_direction(SolutionStores& stores, StoreDirection direction) {
  stores.direction = direction;
}

// Engine output callback of combined runs: a copy of the whole record goes to
// the store of the pass under way; beyond the capacity (one solution per
// epoch counted by the reader) it is dropped. The stores never grow, so
// storing does not allocate.
void store_solution(SolutionStores& stores, const Solution& solution) {
  std::vector<Solution>& store = stores.direction == StoreDirection::Backward ? stores.backward
                                                                              : stores.forward;
  if (store.size() < stores.capacity) store.push_back(solution);
}

// Walks the forward store (ascending) and the backward store (from its end,
// so also ascending) together and writes one solution per epoch:
// - a solution whose time has no partner within EPOCH_TOLERANCE in the other
//   pass is written alone;
// - of a pair, the better status wins (1 fixed < 2 float < 4 DGPS < 5 single);
// - a pair of the same status is merged by covariance weighting at the
//   midpoint time; a fixed pair that fails the four-sigma agreement test is
//   written as the merge of its float estimates with status 2; a pair whose
//   covariances cannot be inverted is left out.
// When one store is used up, the rest of the other is written as well (unless
// the run was aborted, see SolutionStores::write_unpaired_tail): those are
// epochs that only one pass solved, typically the last epochs when the
// backward pass, starting cold at the end, could not solve them.
void combine_solutions(const SolutionStores& stores, const OutputContext& context) {
  const std::vector<Solution>& fwd = stores.forward;
  const std::vector<Solution>& bwd = stores.backward;
  std::size_t i = 0;
  std::ptrdiff_t j = static_cast<std::ptrdiff_t>(bwd.size()) - 1;
  Solution merged;
  while (i < fwd.size() && j >= 0) {
    const Solution& f = fwd[i];
    const Solution& b = bwd[static_cast<std::size_t>(j)];
    const double dt = time_diff_seconds(f.time, b.time);
    if (dt < -EPOCH_TOLERANCE) {
      write_solution(context, f);
      ++i;
      continue;
    }
    if (dt > EPOCH_TOLERANCE) {
      write_solution(context, b);
      --j;
      continue;
    }
    if (f.status < b.status) {
      write_solution(context, f);
    } else if (f.status > b.status) {
      write_solution(context, b);
    } else if (merge_pair(f, b, dt, merged)) {
      write_solution(context, merged);
    }
    ++i;
    --j;
  }
  if (!stores.write_unpaired_tail) return;
  for (; i < fwd.size(); ++i) write_solution(context, fwd[i]);
  for (; j >= 0; --j) write_solution(context, bwd[static_cast<std::size_t>(j)]);
}

void release_solution_stores(SolutionStores& stores) {
  std::vector<Solution>().swap(stores.forward);
  std::vector<Solution>().swap(stores.backward);
  stores.capacity = 0;
}

// Covariance-weighted mean of two estimates of one position (the
// information-filter form of a fixed-interval smoother):
//   P = (Pa^-1 + Pb^-1)^-1,   x = P (Pa^-1 xa + Pb^-1 xb).
// Works on copies; returns -1, with out untouched, when any of the three
// 3x3 inversions fails. The base position of out is not set.
int smooth_estimates(const PositionEstimate& a, const PositionEstimate& b, PositionEstimate& out) {
  std::array<double, 9> inv_a = a.covariance;
  std::array<double, 9> inv_b = b.covariance;
  if (matrix_inverse(inv_a.data(), 3) != 0 || matrix_inverse(inv_b.data(), 3) != 0) return -1;
  std::array<double, 9> covariance{};
  for (int k = 0; k < 9; ++k) covariance[k] = inv_a[k] + inv_b[k];
  if (matrix_inverse(covariance.data(), 3) != 0) return -1;
  std::array<double, 3> information{};
  matrix_product("NN", 3, 1, 3, 1.0, inv_a.data(), a.position.data(), 0.0, information.data());
  matrix_product("NN", 3, 1, 3, 1.0, inv_b.data(), b.position.data(), 1.0, information.data());
  matrix_product("NN", 3, 1, 3, 1.0, covariance.data(), information.data(), 0.0,
                 out.position.data());
  out.covariance = covariance;
  return 0;
}

}  // namespace kinepost
