// Forward/backward combination: pairing by epoch, the status rule, the
// four-sigma test, covariance merging and the unpaired ends.
#include "postproc/combine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "common/gtime.hpp"

namespace kinepost {
namespace {

constexpr double T0 = 207600.0;  // seconds of GPS week 1130

struct Line {
  double sow, x, y, z;
  int status, satellites;
  double sdx, sdy, sdz;
};

Solution make(double sow, int status, double x, double variance = 1e-4) {
  Solution s;
  s.time = time_from_gps_week(1130, sow);
  s.status = status;
  s.satellite_count = 6;
  s.estimate.position = {x, 2.0, 3.0};
  s.estimate.covariance = {variance, 0, 0, 0, variance, 0, 0, 0, variance};
  s.fixed_estimate = s.estimate;
  return s;
}

class CombineTest : public ::testing::Test {
 protected:
  CombineTest() {
    options.output_format = 1;  // X/Y/Z lines: easy to read back
    options.time_decimals = 3;
    EXPECT_EQ(open_solution_stores(stores, 100), 0);
  }
  void forward(const Solution& s) {
    set_store_direction(stores, StoreDirection::Forward);
    store_solution(stores, s);
  }
  // Solutions of the backward pass, given in the order the pass made them
  // (latest first).
  void backward(const Solution& s) {
    set_store_direction(stores, StoreDirection::Backward);
    store_solution(stores, s);
  }
  std::vector<Line> combine() const {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&data, &size);
    combine_solutions(stores, set_output_context(f, options));
    std::fclose(f);
    std::istringstream text(std::string(data, size));
    std::free(data);
    std::vector<Line> lines;
    for (std::string row; std::getline(text, row);) {
      Line l{};
      EXPECT_EQ(std::sscanf(row.c_str(), "%lf %lf %lf %lf %d %d %lf %lf %lf", &l.sow, &l.x, &l.y,
                            &l.z, &l.status, &l.satellites, &l.sdx, &l.sdy, &l.sdz),
                9)
          << row;
      lines.push_back(l);
    }
    return lines;
  }
  ProcOptions options;
  SolutionStores stores;
};

TEST_F(CombineTest, SameEpochsSameStatusMergeOncePerEpochAscending) {
  for (int k = 0; k < 5; ++k) forward(make(T0 + k, 2, 10.0, 1e-4));
  for (int k = 4; k >= 0; --k) backward(make(T0 + k, 2, 10.4, 3e-4));
  const auto lines = combine();
  ASSERT_EQ(lines.size(), 5u);
  for (int k = 0; k < 5; ++k) {
    EXPECT_DOUBLE_EQ(lines[k].sow, T0 + k);
    // weights 1/1e-4 and 1/3e-4: 0.75 * 10.0 + 0.25 * 10.4
    EXPECT_NEAR(lines[k].x, 10.1, 1e-4);
    EXPECT_NEAR(lines[k].sdx, std::sqrt(0.75e-4), 1e-4);
    EXPECT_EQ(lines[k].status, 2);
  }
}

// Epochs solved by one pass only are written from that pass, between the
// pairs, and the other pass's current solution waits for the next one.
TEST_F(CombineTest, UnpairedEpochsAreWrittenAloneInTimeOrder) {
  forward(make(T0 + 0, 5, 1.0));
  forward(make(T0 + 2, 5, 1.0));
  forward(make(T0 + 3, 5, 1.0));
  backward(make(T0 + 3, 5, 1.0));
  backward(make(T0 + 1, 5, 7.0));
  backward(make(T0 + 0, 5, 1.0));
  const auto lines = combine();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_DOUBLE_EQ(lines[0].sow, T0 + 0);
  EXPECT_DOUBLE_EQ(lines[1].sow, T0 + 1);
  EXPECT_DOUBLE_EQ(lines[1].x, 7.0);
  EXPECT_DOUBLE_EQ(lines[2].sow, T0 + 2);
  EXPECT_DOUBLE_EQ(lines[3].sow, T0 + 3);
}

TEST_F(CombineTest, BetterStatusWinsInEitherDirection) {
  Solution fixed_backward = make(T0, 1, 0.0);
  fixed_backward.fixed_estimate.position = {5.0, 5.0, 5.0};
  forward(make(T0, 2, 9.0));
  forward(make(T0 + 1, 1, 4.0));
  backward(make(T0 + 1, 4, 8.0));
  backward(fixed_backward);
  const auto lines = combine();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].status, 1);
  EXPECT_DOUBLE_EQ(lines[0].x, 5.0);  // the backward fixed estimate
  EXPECT_EQ(lines[1].status, 1);
  EXPECT_DOUBLE_EQ(lines[1].x, 4.0);
}

// A fixed pair more than four combined sigmas apart on one axis is written
// as float from the merged float estimates; within four sigmas it stays fixed.
TEST_F(CombineTest, FourSigmaTestOnFixedPairs) {
  Solution f = make(T0, 1, 0.0), b = make(T0, 1, 0.0);
  f.estimate.position = {100.0, 2.0, 3.0};
  b.estimate.position = {102.0, 2.0, 3.0};
  f.fixed_estimate.position = {0.0, 2.0, 3.0};
  b.fixed_estimate.position = {0.0, 2.0, 3.0 + 4.0 * std::sqrt(2e-4) * 1.01};  // just over
  Solution f2 = make(T0 + 1, 1, 0.0), b2 = make(T0 + 1, 1, 0.0);
  b2.fixed_estimate.position = {0.0, 2.0, 3.0 + 4.0 * std::sqrt(2e-4) * 0.99};  // just within
  forward(f);
  forward(f2);
  backward(b2);
  backward(b);
  const auto lines = combine();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].status, 2);
  EXPECT_NEAR(lines[0].x, 101.0, 1e-9);
  EXPECT_EQ(lines[1].status, 1);
  EXPECT_NEAR(lines[1].z, 3.0 + 2.0 * std::sqrt(2e-4) * 0.99, 1e-4);
}

TEST_F(CombineTest, FiftyMillisecondsApartIsOneEpochAtTheMidpoint) {
  forward(make(T0 + 0.05, 5, 1.0));
  backward(make(T0, 5, 3.0));
  forward(make(T0 + 10.051, 5, 1.0));
  auto lines = combine();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NEAR(lines[0].sow, T0 + 0.025, 1e-9);
  EXPECT_NEAR(lines[0].x, 2.0, 1e-9);
  // 0.051 s apart: two epochs
  release_solution_stores(stores);
  ASSERT_EQ(open_solution_stores(stores, 10), 0);
  forward(make(T0 + 0.051, 5, 1.0));
  backward(make(T0, 5, 3.0));
  lines = combine();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NEAR(lines[0].sow, T0, 1e-9);
  EXPECT_NEAR(lines[1].sow, T0 + 0.051, 1e-9);
}

// Regression: when one store was used up, the rest of the other was dropped:
// the last epochs that only the forward pass solved (the backward pass starts
// cold at the end) vanished from the file. They are written now.
TEST_F(CombineTest, UnpairedTailOfEitherStoreIsWritten) {
  for (int k = 0; k < 6; ++k) forward(make(T0 + k, 2, 1.0));
  for (int k = 3; k >= 0; --k) backward(make(T0 + k, 2, 1.0));
  auto lines = combine();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_DOUBLE_EQ(lines[4].sow, T0 + 4);
  EXPECT_DOUBLE_EQ(lines[5].sow, T0 + 5);

  release_solution_stores(stores);
  ASSERT_EQ(open_solution_stores(stores, 10), 0);
  for (int k = 0; k < 2; ++k) forward(make(T0 + k, 2, 1.0));
  for (int k = 4; k >= 0; --k) backward(make(T0 + k, 2, 1.0));
  lines = combine();
  ASSERT_EQ(lines.size(), 5u);
  for (int k = 0; k < 5; ++k) EXPECT_DOUBLE_EQ(lines[k].sow, T0 + k);
}

// After an abort only what both passes reached is combined: an abort in the
// forward pass (backward store empty) writes nothing.
TEST_F(CombineTest, AbortedRunWritesNoUnpairedTail) {
  for (int k = 0; k < 3; ++k) forward(make(T0 + k, 2, 1.0));
  stores.write_unpaired_tail = false;
  EXPECT_TRUE(combine().empty());
  backward(make(T0 + 1, 2, 1.0));
  const auto lines = combine();
  ASSERT_EQ(lines.size(), 2u);  // T0 alone, then the pair at T0 + 1
}

TEST_F(CombineTest, SingularCovarianceDropsTheEpochSilently) {
  forward(make(T0, 2, 1.0, 0.0));
  forward(make(T0 + 1, 2, 1.0));
  backward(make(T0 + 1, 2, 1.0));
  backward(make(T0, 2, 1.0));
  const auto lines = combine();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_DOUBLE_EQ(lines[0].sow, T0 + 1);
}

TEST_F(CombineTest, StoresDropBeyondCapacity) {
  ASSERT_EQ(open_solution_stores(stores, 2), 0);
  for (int k = 0; k < 4; ++k) forward(make(T0 + k, 5, 1.0));
  EXPECT_EQ(stores.forward.size(), 2u);
  EXPECT_EQ(stores.forward.capacity(), 2u);  // never grown
  EXPECT_TRUE(stores.backward.empty());
}

TEST(SolutionStores, UnobtainableCapacityFailsCleanly) {
  SolutionStores stores;
  EXPECT_EQ(open_solution_stores(stores, std::numeric_limits<std::size_t>::max() / 2), -1);
  EXPECT_TRUE(stores.forward.empty());
  EXPECT_EQ(stores.forward.capacity(), 0u);
  EXPECT_EQ(stores.capacity, 0u);
}

TEST(SmoothEstimates, FullCovarianceMergeAgainstPerAxisFormula) {
  PositionEstimate a, b, out;
  a.position = {1.0, 2.0, 3.0};
  b.position = {2.0, 0.0, 3.5};
  a.covariance = {1.0, 0, 0, 0, 4.0, 0, 0, 0, 9.0};
  b.covariance = {1.0, 0, 0, 0, 1.0, 0, 0, 0, 1.0};
  ASSERT_EQ(smooth_estimates(a, b, out), 0);
  for (int k = 0; k < 3; ++k) {
    const double va = a.covariance[k * 4], vb = b.covariance[k * 4];
    EXPECT_NEAR(out.position[k], (a.position[k] / va + b.position[k] / vb) / (1 / va + 1 / vb),
                1e-12);
    EXPECT_NEAR(out.covariance[k * 4], 1.0 / (1 / va + 1 / vb), 1e-12);
  }
  // Correlated covariance: merging an estimate with itself keeps the position
  // and halves the covariance.
  a.covariance = {2.0, 0.5, 0.1, 0.5, 1.0, 0.2, 0.1, 0.2, 3.0};
  ASSERT_EQ(smooth_estimates(a, a, out), 0);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(out.position[k], a.position[k], 1e-12);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(out.covariance[k], a.covariance[k] / 2, 1e-12);
  // A singular input fails and leaves out untouched.
  PositionEstimate before = out;
  b.covariance = {1.0, 1.0, 0, 1.0, 1.0, 0, 0, 0, 1.0};
  EXPECT_EQ(smooth_estimates(a, b, out), -1);
  EXPECT_EQ(out.position, before.position);
}

}  // namespace
}  // namespace kinepost
