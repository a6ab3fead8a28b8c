// The state of one reading run of the RINEX reader: the orders of the
// observation records, the records of each file as they are read and the
// capacities of the arrays; private to the reader.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/records.hpp"
#include "rinex/rinex.hpp"
#include "rinex/rinex_detail.hpp"

namespace kinepost::rinex_detail {

// Named in the diagnostic of a failed allocation.
inline constexpr const char* SOURCE_NAME = "rinex.cpp";

// First capacities of the record arrays; full arrays double.
inline constexpr std::size_t FIRST_OBS_CAPACITY = 32768;
inline constexpr std::size_t FIRST_NAV_CAPACITY = 1024;

// Values of a smaller magnitude are taken as "not observed" (RINEX writes
// missing observations as blanks or as 0.000).
inline constexpr double MIN_OBSERVED_MAGNITUDE = 1e-6;

// ---------------------------------------------------------------------------
// Orders

// A total order on doubles for sort keys: NaN after every number.
inline bool fraction_less(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// An instant as whole seconds and a fraction in [0, 1). The fraction of a
// GnssTime is normally in [0, 1) already; a negative second field in an
// epoch line leaves it negative, and outside input can make it huge or NaN.
// Such instants are moved into the normal form, saturating, and a NaN
// fraction sorts after every other instant of the same whole second.
struct NormalTime {
  std::int64_t seconds;
  double fraction;
};

inline NormalTime normal_time(const GnssTime& t) {
  if (t.fraction >= 0.0 && t.fraction < 1.0) return {t.seconds, t.fraction};
  if (std::isnan(t.fraction)) return {t.seconds, t.fraction};
  constexpr std::int64_t BIG = std::numeric_limits<std::int64_t>::max() / 2;
  const double whole = std::floor(t.fraction);
  if (!(std::fabs(whole) < 1e15)) return {whole > 0 ? BIG : -BIG, 0.0};
  std::int64_t seconds = 0;
  if (__builtin_add_overflow(t.seconds, static_cast<std::int64_t>(whole), &seconds)) {
    seconds = whole > 0 ? BIG : -BIG;
  }
  return {seconds, t.fraction - whole};
}

inline bool normal_less(const NormalTime& a, const NormalTime& b) {
  if (a.seconds != b.seconds) return a.seconds < b.seconds;
  return fraction_less(a.fraction, b.fraction);
}

inline bool time_less(const ObsRecord& a, const ObsRecord& b) {
  return normal_less(normal_time(a.time), normal_time(b.time));
}

// Seconds from t0 to t1 of two instants in normal form; equal to
// time_diff_seconds for every representable epoch, free of integer overflow
// for any input.
inline double seconds_after(const NormalTime& t1, const NormalTime& t0) {
  return (static_cast<double>(t1.seconds) - static_cast<double>(t0.seconds)) + t1.fraction -
         t0.fraction;
}

inline bool receiver_prn_less(const ObsRecord& a, const ObsRecord& b) {
  if (a.receiver != b.receiver) return a.receiver < b.receiver;
  if (a.system != b.system) return a.system < b.system;
  return a.prn < b.prn;
}

// ---------------------------------------------------------------------------
// Run state

// The observation records of one file as they are read: in chunks of a
// fixed number of records, so that a growing file never copies what it has
// read (a doubling array copies everything at each step and, trimmed at the
// end, once more), and what the final ordering needs to know of the file.
struct FileRecords {
  std::vector<std::vector<ObsRecord>> chunks;  // full but the last
  std::size_t room = 0;  // records the last chunk takes before the next is needed
  // Of the epochs that stored records, in file order: the first and the
  // latest time, whether the times never decrease (one sorted run), and
  // whether the file is "spaced": every time in [0, 1) fraction form of a
  // moderate size, epochs more than MIN_EPOCH_SPACING apart and no
  // satellite twice in one epoch, so that no epoch group of the run can
  // hold one receiver and satellite twice.
  bool has_epochs = false;
  NormalTime first{0, 0.0};
  NormalTime last{0, 0.0};
  bool one_run = true;
  bool spaced = true;
  // Satellites (numbers 0-127 of each system) stored in the latest epoch.
  std::array<std::uint64_t, 2 * GNSS_SYSTEM_COUNT> epoch_prns{};
};

// More than EPOCH_TOLERANCE by far more than the rounding of the time
// differences of nearby instants.
inline constexpr double MIN_EPOCH_SPACING = 0.06;
// Whole seconds whose conversions to double and differences are exact.
inline constexpr std::int64_t MODERATE_SECONDS = std::int64_t{1} << 52;

// Notes the time of an epoch that is about to store its first record.
inline void note_epoch(FileRecords& part, const GnssTime& time) {
  const NormalTime t = normal_time(time);
  const bool moderate = time.fraction >= 0.0 && time.fraction < 1.0 &&
                        time.seconds > -MODERATE_SECONDS && time.seconds < MODERATE_SECONDS;
  if (!moderate) part.spaced = false;
  if (!part.has_epochs) {
    part.first = t;
    part.has_epochs = true;
  } else {
    if (normal_less(t, part.last)) part.one_run = false;
    if (!(seconds_after(t, part.last) > MIN_EPOCH_SPACING)) part.spaced = false;
  }
  part.last = t;
  part.epoch_prns = {};
}

// Notes the satellite of a record stored in the latest epoch.
inline void note_prn(FileRecords& part, GnssSystem system, int prn) {
  if (prn < 0 || prn >= 128) {
    part.spaced = false;
    return;
  }
  const std::uint64_t bit = std::uint64_t{1} << (prn % 64);
  std::uint64_t& word =
      part.epoch_prns[static_cast<std::size_t>(2 * static_cast<int>(system) + prn / 64)];
  if ((word & bit) != 0) part.spaced = false;
  word |= bit;
}

// The state of one call of the reader: the lists it fills, the number of
// observation files read so far (it numbers the receivers), the
// observation records read so far per file and the capacity of the
// ephemeris array, which belongs to the reader.
struct ReadRun {
  ObsList& obs;
  NavData& nav;
  ReadLimits limits;
  int obs_files = 0;
  std::vector<FileRecords> obs_parts{};  // since the run's start or its last failed allocation
  std::size_t obs_count = 0;
  // The capacity one array holding all the records would have: it grows
  // from FIRST_OBS_CAPACITY by doubling, and limits.max_observations
  // applies to it, so that a limit takes effect exactly where it would on
  // such an array.
  std::size_t obs_capacity = 0;
  std::size_t nav_capacity = 0;
  // What the file being read turned out to be (none when the caller asked
  // for no reports).
  InputReport* report = nullptr;
  // The name of the file being read, for messages (none for texts).
  const std::string* path = nullptr;
  const char* file_name() const { return path ? path->c_str() : "input text"; }

  void count_record(GnssSystem system) {
    if (report) ++report->records[static_cast<std::size_t>(system)];
  }
};

// Makes room for one more element: a full array grows from 0 to first
// records, then doubles. Throws std::bad_alloc when the heap (or the run's
// limit) refuses.
template <typename T>
inline void grow_for_one(std::vector<T>& array, std::size_t& capacity, std::size_t first,
                         std::size_t limit) {
  if (array.size() < capacity) return;
  const std::size_t wanted = capacity == 0 ? first : capacity * 2;
  if (wanted > limit || wanted > array.max_size()) throw std::bad_alloc();
  array.reserve(wanted);
  capacity = wanted;
}

// Makes room for one more record of part: the run's capacity grows when
// full (limits.max_observations applies to it) and a full or missing last
// chunk is followed by a new one. Throws std::bad_alloc when the heap (or
// the run's limit) refuses; nothing has changed then but a grown capacity.
[[gnu::cold]] [[gnu::noinline]] inline void make_record_room(ReadRun& run, FileRecords& part) {
  if (run.obs_count == run.obs_capacity) {
    const std::size_t wanted = run.obs_capacity == 0 ? FIRST_OBS_CAPACITY : run.obs_capacity * 2;
    if (wanted > run.limits.max_observations || wanted > std::vector<ObsRecord>().max_size()) {
      throw std::bad_alloc();
    }
    run.obs_capacity = wanted;
  }
  if (part.room == 0) {
    const std::size_t chunk_records = std::max<std::size_t>(run.limits.chunk_records, 1);
    std::vector<ObsRecord> chunk;
    chunk.reserve(chunk_records);
    part.chunks.push_back(std::move(chunk));
    part.room = chunk_records;
  }
}

// A new default record at the end of part. Throws std::bad_alloc when the
// heap (or the run's limit) refuses.
inline ObsRecord& new_record(ReadRun& run, FileRecords& part) {
  if (part.room == 0 || run.obs_count == run.obs_capacity) make_record_room(run, part);
  --part.room;
  ++run.obs_count;
  return part.chunks.back().emplace_back();
}

// Drops every observation record of the run after a failed allocation.
inline void release_observations(ReadRun& run) {
  std::vector<FileRecords>().swap(run.obs_parts);
  run.obs_count = 0;
  run.obs_capacity = 0;
}

// Empties an array and releases its storage after a failed allocation.
template <typename T>
inline void release(std::vector<T>& array, std::size_t& capacity) {
  std::vector<T>().swap(array);
  capacity = 0;
}

// Builds the run's observation list, exactly sized, from the parts (given
// back chunk by chunk as they are consumed) and returns its number of
// epochs. Throws std::bad_alloc when the list cannot be allocated.
// (obs_order.cpp)
int finish_observations(ReadRun& run);

}  // namespace kinepost::rinex_detail
