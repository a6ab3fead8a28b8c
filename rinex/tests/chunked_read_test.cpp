// The reader collects each file's records in chunks and builds the final
// list in one pass (a merge of the files' sorted runs where that gives the
// defined order, else the whole sort). Whatever the chunk size, the number
// of files and the shape of their times, the list must be the one defined
// by the plain two-stage sort of the records as the files give them: by
// exact time, then each epoch group (records within EPOCH_TOLERANCE of the
// group's earliest) by receiver and PRN, with std::sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/gtime.hpp"
#include "rinex/rinex.hpp"
#include "reference_order.hpp"
#include "rinex/rinex_detail.hpp"

namespace kinepost {
namespace {

using reference::receiver_prn_before;
using reference::reference_order;
using reference::time_before;

int reference_epochs(const std::vector<ObsRecord>& r) {
  int epochs = 0;
  for (std::size_t i = 0; i < r.size();) {
    std::size_t j = i + 1;
    while (j < r.size() && !(time_diff_seconds(r[j].time, r[i].time) > EPOCH_TOLERANCE)) ++j;
    ++epochs;
    i = j;
  }
  return epochs;
}

// Observation files written from epochs, with the records they hold in the
// order of the files: one L1 column whose value (a running number) and
// loss-of-lock digit tell the records apart.
class Writer {
 public:
  void begin_file() {
    texts_.push_back(
        "     2.11           OBSERVATION DATA    G (GPS)                 RINEX VERSION / TYPE\n"
        "     1    L1                                                  # / TYPES OF OBSERV\n"
        "                                                            END OF HEADER\n");
    ++receiver_;
  }
  // One epoch at `seconds` after 2010-03-05 00:00 with the given PRNs.
  void epoch(double seconds, const std::vector<int>& prns) {
    const int minute = static_cast<int>(seconds / 60.0);
    char line[128];
    std::snprintf(line, sizeof line, " 10  3  5  0 %2d%11.7f  0%3d", minute,
                  seconds - 60.0 * minute, static_cast<int>(prns.size()));
    GnssTime time;
    EXPECT_EQ(parse_fixed_time(line, 0, 26, time), 0) << line;
    std::string text = line;
    for (int prn : prns) {
      char entry[8];
      std::snprintf(entry, sizeof entry, "G%2d", prn);
      text += entry;
    }
    text += "\n";
    for (int prn : prns) {
      ++tag_;
      char data[40];
      std::snprintf(data, sizeof data, "%14.3f%1d\n", static_cast<double>(tag_), tag_ % 3);
      text += data;
      ObsRecord r;
      r.time = time;
      r.prn = prn;
      r.receiver = receiver_;
      r.phase[0] = static_cast<double>(tag_);
      r.lock_lost[0] = static_cast<std::uint16_t>(tag_ % 3 & 1);
      records_.push_back(r);
    }
    texts_.back() += text;
  }
  // Epochs from t0 at `step` s, each with the given PRNs.
  void epochs(double t0, double step, int count, const std::vector<int>& prns) {
    for (int k = 0; k < count; ++k) epoch(t0 + k * step, prns);
  }
  const std::vector<std::string>& texts() const { return texts_; }
  const std::vector<ObsRecord>& records() const { return records_; }

 private:
  std::vector<std::string> texts_;
  std::vector<ObsRecord> records_;
  int receiver_ = 0;
  int tag_ = 0;
};

bool same_record(const ObsRecord& a, const ObsRecord& b) {
  return a.time.seconds == b.time.seconds && a.time.fraction == b.time.fraction && a.prn == b.prn &&
         a.receiver == b.receiver && a.phase == b.phase && a.pseudorange == b.pseudorange &&
         a.lock_lost == b.lock_lost;
}

// Reads the writer's files with each chunk size and compares the list and
// the epoch count with the definition.
void expect_defined_order(const Writer& w, const std::vector<std::size_t>& chunk_sizes) {
  const std::vector<ObsRecord> want = reference_order(w.records());
  const std::vector<std::string_view> views(w.texts().begin(), w.texts().end());
  for (const std::size_t chunk : chunk_sizes) {
    SCOPED_TRACE("chunk of " + std::to_string(chunk) + " records");
    rinex_detail::ReadLimits limits;
    limits.chunk_records = chunk;
    ObsList obs;
    NavData nav;
    const int epochs = rinex_detail::read_rinex_texts_limited(views, obs, nav, limits);
    EXPECT_EQ(epochs, reference_epochs(want));
    ASSERT_EQ(obs.records.size(), want.size());
    EXPECT_EQ(obs.records.capacity(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_TRUE(same_record(obs.records[i], want[i]))
          << "record " << i << ": receiver " << obs.records[i].receiver << " prn "
          << obs.records[i].prn << " tag " << obs.records[i].phase[0] << ", expected receiver "
          << want[i].receiver << " prn " << want[i].prn << " tag " << want[i].phase[0];
    }
  }
}

TEST(ChunkedRead, RecordCountsAroundTheChunkSize) {
  // 8 records per chunk; 5 records per epoch give 15 (below 16), 16 is
  // reached with one more epoch of one record, 17 just above.
  for (const int extra : {0, 1, 2}) {
    SCOPED_TRACE("extra records " + std::to_string(extra));
    Writer w;
    w.begin_file();
    w.epochs(0.0, 1.0, 3, {2, 5, 9, 14, 30});
    if (extra > 0) w.epoch(3.0, extra == 1 ? std::vector<int>{7} : std::vector<int>{7, 8});
    w.begin_file();
    w.epochs(0.0, 1.0, 3, {5, 9, 2, 14, 30});
    if (extra > 0) w.epoch(3.0, extra == 1 ? std::vector<int>{7} : std::vector<int>{7, 8});
    expect_defined_order(w, {1, 2, 8, 15, 16, 17, 32768});
  }
}

TEST(ChunkedRead, ManyFilesAndTimeShapes) {
  {
    SCOPED_TRACE("four receivers, same epochs, PRNs in different orders");
    Writer w;
    for (int f = 0; f < 4; ++f) {
      w.begin_file();
      w.epochs(0.0, 1.0, 30,
               f % 2 == 0 ? std::vector<int>{3, 7, 11} : std::vector<int>{11, 3, 7, 25});
    }
    expect_defined_order(w, {1, 7, 64, 32768});
  }
  {
    SCOPED_TRACE("tags a few ms apart, different intervals, a gap and a late start");
    Writer w;
    w.begin_file();
    w.epochs(0.0, 1.0, 40, {5, 9});
    w.epochs(60.0, 1.0, 20, {5, 9, 12});
    w.begin_file();
    w.epochs(0.02, 2.0, 45, {9, 5, 12});
    w.begin_file();
    w.epochs(30.047, 0.5, 50, {1});
    expect_defined_order(w, {3, 50, 32768});
  }
  {
    SCOPED_TRACE("a file with its epochs out of order (several sorted runs)");
    Writer w;
    w.begin_file();
    w.epochs(30.0, 1.0, 10, {1, 2});
    w.epochs(0.0, 1.0, 10, {1, 2});
    w.epochs(15.0, 1.0, 3, {2, 1});
    w.begin_file();
    w.epochs(5.0, 1.0, 30, {2, 1});
    expect_defined_order(w, {1, 4, 32768});
  }
  {
    SCOPED_TRACE("the same PRN twice in one epoch, files overlapping in time");
    Writer w;
    w.begin_file();
    w.epochs(0.0, 1.0, 20, {4, 4, 8});
    w.begin_file();
    w.epochs(0.0, 1.0, 20, {8, 4});
    expect_defined_order(w, {1, 5, 32768});
  }
  {
    SCOPED_TRACE("the same PRN twice in one epoch, files one after the other");
    Writer w;
    w.begin_file();
    w.epochs(0.0, 1.0, 10, {4, 9, 4, 1});
    w.begin_file();
    w.epochs(10.0, 1.0, 10, {8, 4, 8});
    expect_defined_order(w, {1, 5, 32768});
  }
  {
    SCOPED_TRACE("20 Hz and 30 ms tags chaining across the 50 ms window");
    Writer w;
    w.begin_file();
    w.epochs(0.0, 0.05, 40, {6, 3});
    w.begin_file();
    w.epochs(0.01, 0.03, 60, {6, 2});
    expect_defined_order(w, {1, 9, 32768});
  }
  {
    SCOPED_TRACE("one epoch repeated, a file without records between");
    Writer w;
    w.begin_file();
    w.epochs(0.0, 1.0, 5, {2, 3});
    w.epoch(4.0, {2, 3});
    w.begin_file();
    w.begin_file();
    w.epochs(0.0, 1.0, 5, {3, 2});
    expect_defined_order(w, {1, 3, 32768});
  }
}

TEST(ChunkedRead, RandomFilesEqualTheDefinition) {
  std::mt19937 engine(41);
  for (int trial = 0; trial < 30; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Writer w;
    const int files = 1 + trial % 6;
    for (int f = 0; f < files; ++f) {
      w.begin_file();
      const int runs = 1 + static_cast<int>(engine() % (trial % 5 == 0 ? 3 : 1));
      for (int r = 0; r < runs; ++r) {
        std::vector<int> prns;
        for (int prn = 1; prn <= 32; ++prn) {
          if (engine() % 4 == 0) prns.push_back(prn);
        }
        if (trial % 7 == 3 && !prns.empty()) prns.push_back(prns.front());
        std::shuffle(prns.begin(), prns.end(), engine);
        prns.resize(std::min<std::size_t>(prns.size(), 12));
        const double step = trial % 3 == 0 ? 0.02 * (1 + engine() % 4) : 1.0 + engine() % 3;
        w.epochs(static_cast<double>(engine() % 50) + (engine() % 5) * 0.01, step,
                 static_cast<int>(engine() % 40), prns);
      }
    }
    expect_defined_order(w, {1 + engine() % 20, 32768});
  }
}

// A limit on the record count takes effect where it would on one array
// growing from 32768 records by doubling, whatever the chunk size: here
// at the 65537th record of the second file, which empties the list.
TEST(ChunkedRead, CapacityLimitIsIndependentOfTheChunkSize) {
  Writer w;
  w.begin_file();
  w.epochs(0.0, 1.0, 2731, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});  // 32772 records
  w.begin_file();
  w.epochs(0.0, 1.0, 2731, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});  // 65544 in all
  w.begin_file();
  w.epochs(0.0, 1.0, 2, {3, 4});
  const std::vector<std::string_view> views(w.texts().begin(), w.texts().end());
  for (const std::size_t chunk : {std::size_t{1000}, std::size_t{32768}, std::size_t{100000}}) {
    SCOPED_TRACE("chunk of " + std::to_string(chunk) + " records");
    rinex_detail::ReadLimits limits;
    limits.max_observations = 65536;
    limits.chunk_records = chunk;
    ObsList obs;
    NavData nav;
    ::testing::internal::CaptureStderr();
    const int epochs = rinex_detail::read_rinex_texts_limited(views, obs, nav, limits);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "rinex.cpp : memory allocation error\n");
    EXPECT_EQ(epochs, 2);
    ASSERT_EQ(obs.count(), 4);
    for (const ObsRecord& r : obs.records) EXPECT_EQ(r.receiver, 3);
  }
}

}  // namespace
}  // namespace kinepost
