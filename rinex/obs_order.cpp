// The order of the observation records of a run and its epochs, and the
// order of the ephemerides (sort_observations, sort_unique_ephemerides); the
// merge of the files' records at the end of a run.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/gtime.hpp"
#include "rinex/read_run.hpp"
#include "rinex/rinex.hpp"

namespace kinepost {

using namespace rinex_detail;

// Observation records within EPOCH_TOLERANCE of each other count as equal in
// time; within equal time they go by receiver, then satellite (system in
// the order of GnssSystem, GPS first, then number; "PRN" below stands for
// both). That tolerant
// comparison is not a strict weak order (0.00 ~ 0.03 ~ 0.06 but 0.00 < 0.06),
// which std::sort requires, so the sort runs in two stages that give the same
// order whenever the records form well-separated epochs, and a well-defined
// one otherwise: the records are ordered by exact time, cut into groups (a
// run of records within 0.05 s of its earliest) and each group is ordered by
// receiver and PRN. The list is usually in time order already (one file, or
// files of equal epochs), which is checked first. The epochs are then counted
// on the final order by the rule every consumer walks it with: a maximal run
// of records within 0.05 s of the time of the run's first record.
namespace {

// The two stages on the records themselves, with std::sort; the first is
// left out when the records are known to be in time order.
void sort_records_in_place(std::vector<ObsRecord>& records, bool time_ordered) {
  if (!time_ordered && !std::is_sorted(records.begin(), records.end(), time_less)) {
    std::sort(records.begin(), records.end(), time_less);
  }
  std::size_t i = 0;
  while (i < records.size()) {
    const NormalTime first = normal_time(records[i].time);
    std::size_t j = i + 1;
    while (j < records.size() &&
           !(seconds_after(normal_time(records[j].time), first) > EPOCH_TOLERANCE)) {
      ++j;
    }
    const auto begin = records.begin() + static_cast<std::ptrdiff_t>(i);
    const auto end = records.begin() + static_cast<std::ptrdiff_t>(j);
    if (!std::is_sorted(begin, end, receiver_prn_less)) std::sort(begin, end, receiver_prn_less);
    i = j;
  }
}

// What the sort needs of one record.
struct SortKey {
  NormalTime time;
  std::int32_t receiver;
  std::int32_t prn;
  GnssSystem system;
};

bool key_time_less(const SortKey& a, const SortKey& b) {
  if (a.time.seconds != b.time.seconds) return a.time.seconds < b.time.seconds;
  return fraction_less(a.time.fraction, b.time.fraction);
}

bool key_receiver_prn_less(const SortKey& a, const SortKey& b) {
  if (a.receiver != b.receiver) return a.receiver < b.receiver;
  if (a.system != b.system) return a.system < b.system;
  return a.prn < b.prn;
}

// Merges the neighbouring sorted runs [starts[r], starts[r + 1]) of items
// pairwise (stable merges) until one run is left.
template <typename T, typename Less>
void merge_runs(std::vector<T>& items, std::vector<std::size_t> starts, Less less) {
  while (starts.size() > 2) {
    std::vector<std::size_t> merged{0};
    for (std::size_t r = 0; r + 2 < starts.size(); r += 2) {
      const auto first = items.begin() + static_cast<std::ptrdiff_t>(starts[r]);
      const auto middle = items.begin() + static_cast<std::ptrdiff_t>(starts[r + 1]);
      const auto last = items.begin() + static_cast<std::ptrdiff_t>(starts[r + 2]);
      std::inplace_merge(first, middle, last, less);
      merged.push_back(starts[r + 2]);
    }
    if (starts.size() % 2 == 0) merged.push_back(starts.back());
    starts.swap(merged);
  }
}

// The two stages with the time stage as a merge of the list's sorted runs
// (one per file, as a rule) instead of std::sort. Wherever two records of
// one epoch group have the same receiver and PRN, std::sort leaves their
// order to its own internals, which no other procedure reproduces; the
// stages are therefore first run on compact keys, and when such a pair
// shows up false is returned with the records untouched. Otherwise both
// stages together define one order only, whatever correct sort each stage
// uses, and the records are merged and grouped into it. Throws
// std::bad_alloc (records then untouched).
bool sort_records_by_runs(std::vector<ObsRecord>& records) {
  const std::size_t n = records.size();
  std::vector<std::size_t> run_starts{0};
  {
    std::vector<SortKey> keys(n);
    for (std::size_t i = 0; i < n; ++i) {
      const ObsRecord& r = records[i];
      keys[i] = SortKey{normal_time(r.time), r.receiver, r.prn, r.system};
      if (i > 0 && key_time_less(keys[i], keys[i - 1])) run_starts.push_back(i);
    }
    run_starts.push_back(n);
    merge_runs(keys, run_starts, key_time_less);
    for (std::size_t i = 0; i < n;) {
      std::size_t j = i + 1;
      while (j < n && !(seconds_after(keys[j].time, keys[i].time) > EPOCH_TOLERANCE)) ++j;
      const auto begin = keys.begin() + static_cast<std::ptrdiff_t>(i);
      const auto end = keys.begin() + static_cast<std::ptrdiff_t>(j);
      std::sort(begin, end, key_receiver_prn_less);
      for (std::size_t k = i + 1; k < j; ++k) {
        if (!key_receiver_prn_less(keys[k - 1], keys[k])) return false;  // a repeated pair
      }
      i = j;
    }
  }
  merge_runs(records, run_starts, time_less);
  sort_records_in_place(records, true);
  return true;
}

// The number of epochs of records in their final order: maximal runs of
// records within EPOCH_TOLERANCE of the time of the run's first record.
int count_epochs(const std::vector<ObsRecord>& records) {
  int epochs = 0;
  for (std::size_t i = 0; i < records.size();) {
    const NormalTime first = normal_time(records[i].time);
    std::size_t j = i + 1;
    while (j < records.size() &&
           !(seconds_after(normal_time(records[j].time), first) > EPOCH_TOLERANCE)) {
      ++j;
    }
    ++epochs;
    i = j;
  }
  return epochs;
}

}  // namespace

int sort_observations(ObsList& obs) {
  auto& records = obs.records;
  if (records.empty()) return 0;
  bool sorted = false;
  if (!std::is_sorted(records.begin(), records.end(), time_less)) {
    try {
      sorted = sort_records_by_runs(records);
    } catch (const std::bad_alloc&) {
      // No room for the keys: the in-place sort needs none.
    }
  }
  if (!sorted) sort_records_in_place(records, false);
  return count_epochs(records);
}

// Orders ephemerides by time of ephemeris (whole seconds, then fraction),
// then PRN, and keeps one of each run of the same PRN whose times of
// ephemeris lie within 1 ms of the last one kept: the same broadcast message
// read from two files, or listed twice in one.
void sort_unique_ephemerides(NavData& nav) {
  auto& eph = nav.ephemerides;
  if (eph.empty()) return;
  std::sort(eph.begin(), eph.end(), [](const Ephemeris& a, const Ephemeris& b) {
    if (a.orbit_ref_time.seconds != b.orbit_ref_time.seconds) {
      return a.orbit_ref_time.seconds < b.orbit_ref_time.seconds;
    }
    if (a.orbit_ref_time.fraction != b.orbit_ref_time.fraction) {
      return fraction_less(a.orbit_ref_time.fraction, b.orbit_ref_time.fraction);
    }
    return a.prn < b.prn;
  });
  std::size_t kept = 1;  // eph[kept - 1] is the latest retained
  for (std::size_t i = 1; i < eph.size(); ++i) {
    const Ephemeris& last = eph[kept - 1];
    const bool same =
        eph[i].prn == last.prn &&
        !(std::fabs(time_diff_seconds(eph[i].orbit_ref_time, last.orbit_ref_time)) > 0.001);
    if (!same) eph[kept++] = eph[i];
  }
  eph.erase(eph.begin() + static_cast<std::ptrdiff_t>(kept), eph.end());
}

// ---------------------------------------------------------------------------
// The end of a run

namespace {

// Walks the records of one file in order, giving back each chunk once it
// has been consumed.
class PartCursor {
 public:
  explicit PartCursor(FileRecords& part) : chunks_(&part.chunks) { enter(); }
  bool done() const { return at_ == nullptr; }
  const ObsRecord& head() const { return *at_; }
  void advance() {
    if (++at_ != end_) return;
    std::vector<ObsRecord>().swap((*chunks_)[chunk_]);
    ++chunk_;
    enter();
  }

 private:
  void enter() {
    if (chunk_ == chunks_->size()) {
      at_ = end_ = nullptr;
      return;
    }
    const std::vector<ObsRecord>& chunk = (*chunks_)[chunk_];
    at_ = chunk.data();
    end_ = chunk.data() + chunk.size();
  }

  std::vector<std::vector<ObsRecord>>* chunks_;
  std::size_t chunk_ = 0;
  const ObsRecord* at_ = nullptr;
  const ObsRecord* end_ = nullptr;
};

// Counts epochs over records fed in their final order, by the rule of
// count_epochs: a maximal run of records within EPOCH_TOLERANCE of the time
// of the run's first record.
class EpochCounter {
 public:
  void feed(const ObsRecord& r) { feed(normal_time(r.time)); }
  // True when t starts an epoch.
  bool feed(const NormalTime& t) {
    if (epochs_ == 0 || seconds_after(t, first_) > EPOCH_TOLERANCE) {
      first_ = t;
      ++epochs_;
      return true;
    }
    return false;
  }
  int epochs() const { return epochs_; }

 private:
  NormalTime first_{0, 0.0};
  int epochs_ = 0;
};

// Orders each epoch group of records already in time order (a run of
// records within EPOCH_TOLERANCE of the time of its earliest) by receiver
// and PRN, exactly as the second stage of sort_records_in_place does, and
// counts the epochs of the final order by the rule of count_epochs. A
// group in order already (the rule) is counted while it is scanned; a
// group that must be sorted is counted again once sorted. When an epoch
// starts with the group, the rest of an ordered group lies within the
// tolerance of that start and cannot start another.
int order_groups_and_count(std::vector<ObsRecord>& records) {
  EpochCounter counter;
  const std::size_t n = records.size();
  for (std::size_t i = 0; i < n;) {
    const EpochCounter before_group = counter;
    const NormalTime first = normal_time(records[i].time);
    const bool epoch_starts_with_group = counter.feed(first);
    bool ordered = true;
    std::size_t j = i + 1;
    for (; j < n; ++j) {
      const NormalTime t = normal_time(records[j].time);
      if (seconds_after(t, first) > EPOCH_TOLERANCE) break;
      if (receiver_prn_less(records[j], records[j - 1])) ordered = false;
      if (!epoch_starts_with_group) counter.feed(t);
    }
    if (!ordered) {
      const auto begin = records.begin() + static_cast<std::ptrdiff_t>(i);
      const auto end = records.begin() + static_cast<std::ptrdiff_t>(j);
      std::sort(begin, end, receiver_prn_less);
      counter = before_group;
      for (auto r = begin; r != end; ++r) counter.feed(*r);
    }
    i = j;
  }
  return counter.epochs();
}

// Appends the records of the parts to records (whose capacity holds them
// all), one file after the other, giving back each chunk once copied.
void append_parts(std::vector<FileRecords>& parts, std::vector<ObsRecord>& records) {
  for (FileRecords& part : parts) {
    for (std::vector<ObsRecord>& chunk : part.chunks) {
      records.insert(records.end(), chunk.begin(), chunk.end());
      std::vector<ObsRecord>().swap(chunk);
    }
  }
}

// Appends the records of the parts to records (whose capacity holds them
// all) by a stable merge of the parts' sorted runs by time.
// Only for parts that are one sorted run each and all spaced: then this
// merge followed by the group stage is sort_observations' order, since no
// group can hold one receiver and PRN twice (a receiver's records come
// from one file, and a group spans at most EPOCH_TOLERANCE), so that
// ordering each group by receiver and PRN leaves no choice, whatever sort
// the time stage uses.
void merge_parts(std::vector<FileRecords>& parts, std::vector<ObsRecord>& records) {
  std::vector<PartCursor> cursors;
  std::vector<NormalTime> heads;
  for (FileRecords& part : parts) {
    PartCursor cursor(part);
    if (cursor.done()) continue;
    heads.push_back(normal_time(cursor.head().time));
    cursors.push_back(cursor);
  }
  while (!cursors.empty()) {
    // The earliest head; of equal ones the earliest file's (a stable merge).
    std::size_t best = 0;
    for (std::size_t i = 1; i < cursors.size(); ++i) {
      if (normal_less(heads[i], heads[best])) best = i;
    }
    // That file's records go out while they come before every other head:
    // before the earliest of the files in front of it, not after the
    // earliest of the files behind it.
    const NormalTime* front = nullptr;
    const NormalTime* behind = nullptr;
    for (std::size_t i = 0; i < cursors.size(); ++i) {
      const NormalTime*& bound = i < best ? front : behind;
      if (i != best && (bound == nullptr || normal_less(heads[i], *bound))) bound = &heads[i];
    }
    PartCursor& cursor = cursors[best];
    NormalTime& head = heads[best];
    do {
      records.push_back(cursor.head());
      cursor.advance();
      if (cursor.done()) break;
      head = normal_time(cursor.head().time);
    } while ((front == nullptr || normal_less(head, *front)) &&
             (behind == nullptr || !normal_less(*behind, head)));
    if (cursor.done()) {
      cursors.erase(cursors.begin() + static_cast<std::ptrdiff_t>(best));
      heads.erase(heads.begin() + static_cast<std::ptrdiff_t>(best));
    }
  }
}

// True when the parts' records, one file after the other, are in time
// order: each part is one sorted run and no part starts before the end of
// the part before it.
bool parts_in_time_order(const std::vector<FileRecords>& parts) {
  const FileRecords* previous = nullptr;
  for (const FileRecords& part : parts) {
    if (!part.one_run) return false;
    if (!part.has_epochs) continue;
    if (previous != nullptr && normal_less(part.first, previous->last)) return false;
    previous = &part;
  }
  return true;
}

}  // namespace

namespace rinex_detail {

// Builds the run's observation list, exactly sized, from the parts (given
// back chunk by chunk as they are consumed) and returns its number of
// epochs. Throws std::bad_alloc when the list cannot be allocated.
int finish_observations(ReadRun& run) {
  std::vector<FileRecords> parts;
  parts.swap(run.obs_parts);
  const std::size_t n = run.obs_count;
  run.obs_count = 0;
  run.obs_capacity = 0;
  if (n == 0) return 0;
  std::vector<ObsRecord> records;
  records.reserve(n);
  const bool runs =
      std::all_of(parts.begin(), parts.end(), [](const FileRecords& p) { return p.one_run; });
  const bool spaced =
      std::all_of(parts.begin(), parts.end(), [](const FileRecords& p) { return p.spaced; });
  // Parts in time order one after the other: their merge keeps them as
  // they are, which is where sort_observations starts its group stage.
  if (runs && (spaced || parts_in_time_order(parts))) {
    if (parts_in_time_order(parts)) {
      append_parts(parts, records);
    } else {
      merge_parts(parts, records);
    }
    const int epochs = order_groups_and_count(records);
    run.obs.records.swap(records);
    return epochs;
  }
  // Files with their epochs out of order, or a receiver and PRN that may
  // occur twice in a group: the records one file after the other, sorted
  // as a whole.
  for (FileRecords& part : parts) {
    for (PartCursor cursor(part); !cursor.done(); cursor.advance())
      records.push_back(cursor.head());
  }
  run.obs.records.swap(records);
  return sort_observations(run.obs);
}

}  // namespace rinex_detail
}  // namespace kinepost
