// Allocation-free evaluation of the Kalman measurement update for the
// double-difference filter, which runs it at every epoch (the inverse is the
// common matrix kit's, whose work arrays persist between calls).
//
// Both produce bit for bit what kalman_update_core and matrix_inverse of
// common/matrix.hpp produce: every element sees the same floating-point
// operations in the same order. The speed comes from three things that do
// not change a result: the design matrix of double differences has at most
// five non-zero partials per measurement, and a term with an exact zero
// factor adds nothing to a sum (the sums here never hold -0.0, and the
// covariance, gain and factors are finite); the independent sums of many
// elements are formed side by side, which lets the compiler use vector
// instructions without reassociating any sum; and the work arrays are kept
// between calls.
#pragma once

#include <vector>

namespace kinepost {

class UpdateKernel {
 public:
  // kalman_update_core: x (n), P (n x n), H (n x m, states x measurements),
  // v (m), R (m x m) in; x_out (n), P_out (n x n) out. Returns 0, or -1 when
  // the innovation covariance is singular (outputs then undefined).
  int kalman_update(const double* x, const double* P, const double* H, const double* v,
                    const double* R, int n, int m, double* x_out, double* P_out);

  // matrix_inverse: A (n x n) replaced by its inverse; returns 0, or -1 with
  // A unchanged when it is singular.
  int inverse(double* A, int n);

  // One non-zero partial of H.
  struct Entry {
    int index;  // row of a column entry, or measurement of a row entry
    double value;
  };

 private:
  std::vector<Entry> column_entries_;  // non-zeros of H by measurement
  std::vector<int> column_start_;
  std::vector<Entry> row_entries_;     // non-zeros of H by state
  std::vector<int> row_start_;
  std::vector<double> F_, Ft_, Q_, K_, I_, sum_;
  std::vector<double> partial_F_, partial_Q_;  // shared leading terms of F and Q
  std::vector<int> fill_, leader_, prefix_;
};

}  // namespace kinepost
