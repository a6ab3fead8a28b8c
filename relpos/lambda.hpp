// Integer ambiguity resolution by the LAMBDA method (Teunissen 1995; de Jonge
// and Tiberius 1996): L'DL factorisation, integer Gauss decorrelation, and a
// depth-first search for the best integer candidates, validated by the ratio
// test.
#pragma once

#include <vector>

#include "common/records.hpp"
#include "relpos/ddfilter.hpp"

namespace kinepost {

inline constexpr int SEARCH_LOOP_LIMIT = 10000;

// Building blocks of lambda_search, column-major n x n matrices; see
// lambda.cpp for the method of each.
//
// L'DL factorisation Q = L^T diag(D) L (L unit lower triangular). Returns 0,
// or -1 with "lambda : LD factorization error" on stderr when a pivot is not
// positive.
int ld_factor(int n, const double* Q, double* L, double* D);
// Column j of L and Z minus round(L(i, j)) times column i (i > j).
void integer_gauss_transform(int n, double* L, double* Z, int i, int j);
// Exchange of ambiguities j and j+1 with delta = D[j] + L(j+1, j)^2 D[j+1].
void swap_adjacent(int n, double* L, double* D, int j, double delta, double* Z);
// Integer decorrelation of L, D; the transformation accumulates in Z.
void decorrelate(int n, double* L, double* D, double* Z);
// The m best integer vectors of z in the metric L^T diag(D) L (candidates
// n x m, distances s ascending). Returns 0, or -1 on a search loop overflow
// ("lambda : search loop count overflow" on stderr) or when fewer than m
// candidates exist.
int integer_search(int n, int m, const double* L, const double* D, const double* z,
                   double* candidates, double* s);

// The m best integer vectors for float ambiguities a (n, cycles) with
// covariance Q (n x n, cycles^2): candidates (n x m, one column per
// candidate, integer values) and their squared distances
// s = (a - c)' Q^-1 (a - c) (m, ascending). The search is bounded by
// SEARCH_LOOP_LIMIT passes. Returns 0, or -1 when n <= 0 or m <= 0, Q is
// not positive definite ("lambda : LD factorization error" on stderr), the
// search overflows ("lambda : search loop count overflow" on stderr) or
// fewer than m candidates exist; the outputs are then not written.
int lambda_search(int n, int m, const double* a, const double* Q, double* candidates, double* s);

// Fixes the double-difference ambiguities of the filter state x, P (nx
// states, nf frequencies): per frequency the locked (lock_count > 0),
// active ambiguities are differenced against the lowest such PRN, the two
// best integer vectors are searched, and the best is accepted when the
// ratio of the second-best to the best squared distance is at least
// validation_threshold (an infinite ratio passes, NaN fails). On acceptance
// fixed.position and fixed.covariance are conditioned on the fixed integers
// (position - Qxa Qa^-1 (a - a_fixed), covariance - Qxa Qa^-1 Qxa') and 0 is
// returned; otherwise -1 with fixed unchanged. x and P are never changed.
int resolve_ambiguities(const double* x, const double* P, int nx, int nf,
                        double validation_threshold, const SatTrackTable& track,
                        PositionEstimate& fixed);

// Work arrays of lambda_search and resolve_ambiguities for one run. They
// grow to the largest problem met and are then reused, so that a call
// allocates nothing (a workspace made for nx filter states has them at full
// size from the start). Nothing in it carries from one call to the next.
struct LambdaWorkspace {
  LambdaWorkspace() = default;
  // Sized for resolve_ambiguities over nx states (at most nx - 3 ambiguities)
  // with the two candidates of the ratio test.
  explicit LambdaWorkspace(int nx);

  // After a successful lambda_search of n ambiguities and m candidates: the
  // integer decorrelating transformation Z (n x n), the candidates in the
  // decorrelated space zcand (n x m; the candidates are Z^-T zcand), and
  // whether the back transformation was exact in integers (true) or took
  // the floating LU inverse of Z, which happens only when an entry of Z or
  // of a transformed vector could exceed 2^51 in magnitude.
  std::vector<double> Z, zcand;
  bool exact_back_transformation = false;

  // One step of the decorrelation, in order: the integer Gauss
  // transformation of column j by row i with multiplier mu, or (mu = 0) the
  // exchange of j and i = j + 1.
  struct Step {
    int i;
    int j;
    double mu;
  };
  std::vector<Step> steps;

  // Further work arrays (contents meaningless between calls).
  std::vector<double> L, D, L_columns, Z_columns, Z_inverse, z, zs, back, factor, factor_row,
      z_bound;
  std::vector<double*> L_pointers, Z_pointers;
  std::vector<double> search_S, search_dist, search_zb, search_zc, search_step;
  std::vector<double> y, TP, Qa, Qxa, Qa_inverse, da, b, W, candidates;
  std::vector<char> needed;
};

// The same with the run's work arrays (same results), allocation-free once
// work has grown to the problem: the form a run calls at every epoch.
int lambda_search(int n, int m, const double* a, const double* Q, double* candidates, double* s,
                  LambdaWorkspace& work);
int resolve_ambiguities(const double* x, const double* P, int nx, int nf,
                        double validation_threshold, const SatTrackTable& track,
                        PositionEstimate& fixed, LambdaWorkspace& work);

}  // namespace kinepost
