// sort_observations against the plain two-stage sort it is defined by:
// std::sort of the records by exact time, then std::sort of every epoch
// group (records within EPOCH_TOLERANCE of the group's earliest) by
// receiver and PRN. The reader merges the sorted runs of its files instead
// of sorting the whole list; the order must come out the same, record for
// record, including where one group holds the same receiver and PRN twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "common/gtime.hpp"
#include "rinex/rinex.hpp"
#include "reference_order.hpp"

namespace kinepost {
namespace {

using reference::receiver_prn_before;
using reference::reference_order;
using reference::time_before;

ObsRecord record(double seconds, int receiver, int prn, double tag) {
  ObsRecord r;
  r.time.seconds = 1300000000 + static_cast<std::int64_t>(std::floor(seconds));
  r.time.fraction = seconds - std::floor(seconds);
  r.receiver = receiver;
  r.prn = prn;
  r.phase = {tag, -tag};  // tells records with equal keys apart
  return r;
}

// Files as the reader appends them: each file's records in its own order.
struct Files {
  std::vector<ObsRecord> records;
  // One file of `epochs` epochs from t0 at `step` s with the given PRNs,
  // each time tag shifted by `offset` s.
  void add(int receiver, double t0, double step, int epochs, std::vector<int> prns,
           double offset = 0.0) {
    for (int k = 0; k < epochs; ++k) {
      for (int prn : prns) {
        records.push_back(
            record(t0 + k * step + offset, receiver, prn, static_cast<double>(records.size())));
      }
    }
  }
};

void expect_reference_order(const std::vector<ObsRecord>& input) {
  ObsList obs;
  obs.records = input;
  sort_observations(obs);
  const std::vector<ObsRecord> want = reference_order(input);
  ASSERT_EQ(obs.records.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const ObsRecord& g = obs.records[i];
    const ObsRecord& w = want[i];
    ASSERT_TRUE(g.time.seconds == w.time.seconds && g.time.fraction == w.time.fraction &&
                g.receiver == w.receiver && g.prn == w.prn && g.phase == w.phase)
        << "record " << i << ": prn " << g.prn << " receiver " << g.receiver << " tag "
        << g.phase[0] << ", expected prn " << w.prn << " receiver " << w.receiver << " tag "
        << w.phase[0];
  }
}

// Fault pinned: a faster time sort that gives a different record order
// (and so different epochs or a different record fed to the engine) than
// the plain sort whenever the list comes from several files.
TEST(SortObservations, EqualsThePlainTwoStageSort) {
  {
    SCOPED_TRACE("rover and base with the same epochs");
    Files f;
    f.add(1, 0.0, 1.0, 50, {3, 7, 11, 19});
    f.add(2, 0.0, 1.0, 50, {3, 7, 11, 22, 30});
    expect_reference_order(f.records);
  }
  {
    SCOPED_TRACE("base tags 20 ms late, different intervals and a gap");
    Files f;
    f.add(1, 0.0, 1.0, 40, {5, 9});
    f.add(1, 60.0, 1.0, 20, {5, 9, 12});
    f.add(2, 0.0, 2.0, 45, {9, 5, 12}, 0.02);
    expect_reference_order(f.records);
  }
  {
    SCOPED_TRACE("a file with its epochs out of order");
    Files f;
    f.add(1, 30.0, 1.0, 10, {1, 2});
    f.add(1, 0.0, 1.0, 10, {1, 2});
    f.add(2, 5.0, 1.0, 30, {2, 1});
    expect_reference_order(f.records);
  }
  {
    SCOPED_TRACE("the same receiver and PRN twice in one epoch");
    Files f;
    f.add(1, 0.0, 1.0, 20, {4, 4, 8});
    f.add(2, 0.0, 1.0, 20, {8, 4});
    expect_reference_order(f.records);
  }
  {
    SCOPED_TRACE("tags 30 ms apart chaining across a 50 ms window");
    Files f;
    f.add(1, 0.0, 0.03, 60, {6});
    f.add(2, 0.01, 0.03, 60, {6, 2});
    expect_reference_order(f.records);
  }
}

TEST(SortObservations, ManyShuffledFilesEqualThePlainSort) {
  std::mt19937 engine(17);
  for (int trial = 0; trial < 20; ++trial) {
    Files f;
    const int files = 1 + trial % 9;
    for (int k = 0; k < files; ++k) {
      std::vector<int> prns;
      for (int prn = 1; prn <= 32; ++prn) {
        if (engine() % 4 == 0) prns.push_back(prn);
      }
      std::shuffle(prns.begin(), prns.end(), engine);
      f.add(1 + k % 3, static_cast<double>(engine() % 50), 1.0 + (engine() % 3),
            static_cast<int>(engine() % 40), prns, (engine() % 5) * 0.01);
    }
    if (trial % 4 == 0) std::shuffle(f.records.begin(), f.records.end(), engine);
    SCOPED_TRACE("trial " + std::to_string(trial));
    expect_reference_order(f.records);
  }
}

}  // namespace
}  // namespace kinepost
