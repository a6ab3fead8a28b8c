// Allocation-free evaluation of the Kalman measurement update for the
// double-difference filter, which runs it at every epoch: the fast path of
// the update.
//
// Reference: kalman_update_core of common/matrix.hpp, the plain dense form
// of the same update. For finite inputs this kernel produces its results bit
// for bit (pinned by UpdateKernel.EqualsTheReferenceUpdateBitForBit in
// relpos/tests/ddfilter_test.cpp, and for whole runs by the golden solution
// files of tests/golden/): every element sees the same floating-point
// operations in the same order. The speed comes from three things that do
// not change a result: the design matrix of double differences has at most
// five non-zero partials per measurement, and a term with an exact zero
// factor adds nothing to a sum (the sums here never hold -0.0, and the
// covariance, gain and factors are finite); the independent sums of many
// elements are formed side by side, which lets the compiler use vector
// instructions without reassociating any sum; and the work arrays are kept
// between calls. The inverse of the innovation covariance is matrix_inverse
// of the common matrix kit, whose work arrays persist between calls too.
#pragma once

#include <vector>

namespace kinepost {

class UpdateKernel {
 public:
  // kalman_update_core: x (n), P (n x n), H (n x m, states x measurements),
  // v (m), R (m x m) in; x_out (n), P_out (n x n) out. Returns 0, or -1 when
  // the innovation covariance is singular (outputs then undefined). With an
  // infinite or NaN input the outputs are not finite either, but may hold
  // infinities where the reference holds NaN (a left-out 0 * inf term).
  int kalman_update(const double* x, const double* P, const double* H, const double* v,
                    const double* R, int n, int m, double* x_out, double* P_out);

  // One non-zero partial of H.
  struct Entry {
    int index;  // row of a column entry, or measurement of a row entry
    double value;
  };

 private:
  std::vector<Entry> column_entries_;  // non-zeros of H by measurement
  std::vector<int> column_start_;
  std::vector<Entry> row_entries_;  // non-zeros of H by state
  std::vector<int> row_start_;
  std::vector<double> F_, Ft_, Q_, K_, I_, sum_;
  std::vector<double> partial_F_, partial_Q_;  // shared leading terms of F and Q
  std::vector<int> fill_, leader_, prefix_;
};

}  // namespace kinepost
