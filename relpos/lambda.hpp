// Integer ambiguity resolution by the LAMBDA method (Teunissen 1995; de Jonge
// and Tiberius 1996): L'DL factorisation, integer Gauss decorrelation, and a
// depth-first search for the best integer candidates, validated by the ratio
// test.
#pragma once

#include "common/records.hpp"
#include "relpos/ddfilter.hpp"

namespace kinepost {

inline constexpr int SEARCH_LOOP_LIMIT = 10000;

// The m best integer vectors for float ambiguities a (n) with covariance Q
// (n x n): candidates (n x m, column per candidate) and squared distances s
// (m, ascending). Returns 0 or -1.
int lambda_search(int n, int m, const double* a, const double* Q, double* candidates,
                  double* s);

// Fixes the double-difference ambiguities of the filter state; on acceptance
// (ratio >= threshold) replaces fixed.position / fixed.covariance and returns
// 0, else -1 with fixed unchanged.
int resolve_ambiguities(const double* x, const double* P, int nx, int nf,
                        double validation_threshold, const SatTrackTable& track,
                        PositionEstimate& fixed);

}  // namespace kinepost
