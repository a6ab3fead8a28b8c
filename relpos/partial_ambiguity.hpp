// Integer ambiguity resolution for the multi-system filter, with partial
// fixing.
//
// The double-differenced ambiguities of each system and frequency are
// formed against that group's highest satellite from the filter's locked,
// used single-difference ambiguities (GLONASS never: its double
// differences are not integers). The two best integer vectors come from
// the LAMBDA search, and the best is accepted by the ratio test: the
// second best must be at least validation_threshold times farther.
//
// With thirty satellites a single newly risen or badly reflected one can
// keep the whole set from passing the ratio test while the rest is well
// determined. Partial fixing therefore leaves satellites out one at a time,
// the lowest first (low satellites carry the most multipath and
// atmosphere error, and a rising satellite is the newest lock), and tries
// the same ratio test again on what remains, until it passes or fewer than
// MIN_PARTIAL_AMBIGUITIES double differences remain.
#pragma once

#include <array>
#include <vector>

#include "common/records.hpp"
#include "relpos/lambda.hpp"
#include "relpos/multi_system_filter.hpp"

namespace kinepost {

inline constexpr int MIN_PARTIAL_AMBIGUITIES = 4;

struct AmbiguityFix {
  PositionEstimate fixed;  // position and covariance conditioned on the integers
  int fixed_count = 0;     // double differences fixed
  int left_out = 0;        // satellites left out by partial fixing
  double ratio = 0.0;      // ratio of the accepted (or last tried) set
};

class PartialAmbiguityResolver {
 public:
  // Fixes what it can of the filter's last step. partial: whether
  // satellites may be left out after the full set fails. Returns 0 with
  // result filled, or -1 (nothing fixable, every tried set failed).
  int resolve(const MultiSystemFilter& filter, double validation_threshold, bool partial,
              AmbiguityFix& result);

 private:
  // One integer ambiguity of the search: a double difference of the
  // filter's single-difference ambiguities, reference minus other.
  struct Combination {
    std::array<int, 2> state{};  // reference, other: filter state indices
    std::array<int, 2> local{};  // the same among the gathered states
    int pair = 0;                // the satellite (index into the filter's pairs) it differences
    int frequency = 0;
    double variance = 0.0;
  };
  // The combinations of the pairs not left out; returns their count.
  int collect(const MultiSystemFilter& filter, const std::vector<char>& left_out);
  int try_fix(const MultiSystemFilter& filter, double validation_threshold, AmbiguityFix& result);

  std::vector<Combination> combinations_;
  std::vector<char> left_out_;
  std::vector<double> a_, Qa_, L_, Qxa_, candidates_, da_, work_, G_, Gx_;
  std::vector<int> states_;
  LambdaWorkspace lambda_;
};

}  // namespace kinepost
