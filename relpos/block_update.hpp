// Kalman measurement update for measurements that fall into mutually
// uncorrelated blocks with a sparse design matrix: the form the
// multi-system double-difference filter needs.
//
// Double differences of one system and observation type share their
// reference satellite, so their errors are correlated within that group
// and independent of every other group. A Kalman update over independent
// blocks may take them one after the other: updating with block 1 and then
// with block 2 (its innovations moved to the new state) gives the same
// state and covariance as one update with both, while the work grows with
// the block sizes instead of the cube of the whole count. Each row of the
// design matrix has a handful of non-zero partials (three position
// components and the two ambiguities of the difference), which the
// products below use.
#pragma once

#include <vector>

namespace kinepost {

// One non-zero partial of a measurement row.
struct SparsePartial {
  int state = 0;  // index into the state vector
  double value = 0.0;
};

// One measurement: up to five partials, its innovation at the prior state,
// and the block it belongs to with its error parts: within a block every
// pair of measurements shares the variance `shared`, and each adds `own` on
// the diagonal (R = shared 11' + diag(own)).
struct BlockMeasurement {
  SparsePartial partials[5];
  int partial_count = 0;
  double innovation = 0.0;
  double shared = 0.0;
  double own = 0.0;
  int block = 0;
};

class BlockUpdate {
 public:
  // Updates x (n) and P (n x n, column-major, symmetric) with the
  // measurements, which must come grouped by block (a block's
  // measurements consecutive). Returns 0, or -1 when an innovation
  // covariance is not positive definite (x and P are then partly updated
  // and must be discarded by the caller).
  int update(double* x, double* P, int n, const BlockMeasurement* measurements, int count);

 private:
  std::vector<double> x_prior_, F_, W_, S_, y_;
  std::vector<int> rows_, columns_;
};

}  // namespace kinepost
