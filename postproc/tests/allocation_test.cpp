// The per-epoch output path must not touch the heap: writing a solution
// line in any form, storing a solution of a combined run and handing out the
// next epoch run once per epoch, at tens of thousands of epochs a second.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "common/frontend.hpp"
#include "common/geodesy.hpp"
#include "common/gtime.hpp"
#include "postproc/combine.hpp"
#include "postproc/driver.hpp"
#include "postproc/solution_output.hpp"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

}  // namespace

// Counting replacements of the global allocation functions (this test
// binary only).
void* operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The nothrow forms too (std::inplace_merge and std::stable_sort take their
// buffers through them): a sanitizer runtime supplies its own for every form
// the program leaves alone, and memory from its nothrow new released by the
// free below is an allocation-deallocation mismatch.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
// These replacements pair malloc with free; g++ cannot see that every new
// above is the malloc one and warns of a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace kinepost {
namespace {

// Counts the C++ heap allocations made while the scope is alive.
class AllocationCounter {
 public:
  AllocationCounter() {
    allocations = 0;
    counting = true;
  }
  ~AllocationCounter() { counting = false; }
  long count() const { return allocations.load(); }
};

Solution sample_solution(double sow) {
  Solution s;
  s.time = time_from_gps_week(2305, sow);
  const double geodetic[3] = {35.68 * DEG_TO_RAD, 139.77 * DEG_TO_RAD, 45.0};
  geodetic_to_ecef(geodetic, s.estimate.position.data());
  s.estimate.covariance = {1e-4, 0, 0, 0, 1e-4, 0, 0, 0, 1e-4};
  s.fixed_estimate = s.estimate;
  s.status = 1;
  s.satellite_count = 9;
  return s;
}

TEST(PerEpochAllocations, CounterSeesAllocations) {
  const AllocationCounter counter;
  void* p = ::operator new(64);
  ::operator delete(p);
  EXPECT_EQ(counter.count(), 1);
}

struct Form {
  int output_format, time_calendar, time_utc, lat_lon_dms;
};

// Regression guard: a time column or sentence built in a std::string (the
// calendar text is 23 characters, beyond the small-string buffer) allocated
// once per line.
TEST(PerEpochAllocations, WritingALineInAnyFormDoesNotAllocate) {
  std::FILE* sink = std::fopen("/dev/null", "w");
  ASSERT_NE(sink, nullptr);
  for (const Form f : {Form{0, 0, 0, 0}, Form{0, 1, 1, 0}, Form{0, 1, 0, 1}, Form{1, 1, 0, 0},
                       Form{1, 0, 1, 0}, Form{2, 0, 0, 0}}) {
    ProcOptions options;
    options.output_format = f.output_format;
    options.time_calendar = f.time_calendar;
    options.time_utc = f.time_utc;
    options.lat_lon_dms = f.lat_lon_dms;
    options.field_separator = " , ";
    const OutputContext context = set_output_context(sink, options);
    const AllocationCounter counter;
    for (int k = 0; k < 100; ++k) write_solution(context, sample_solution(356400.0 + k + 0.9999));
    EXPECT_EQ(counter.count(), 0) << "form " << f.output_format << " calendar " << f.time_calendar;
  }
  std::fclose(sink);
}

TEST(PerEpochAllocations, StoringAndHandingOutEpochsDoesNotAllocate) {
  SolutionStores stores;
  ASSERT_EQ(open_solution_stores(stores, 50), 0);
  RunState run;
  for (int k = 0; k < 50; ++k) {
    for (int prn = 1; prn <= 8; ++prn) {
      ObsRecord r;
      r.time = time_from_gps_week(2305, 356400.0 + k);
      r.prn = prn;
      r.receiver = prn <= 4 ? 1 : 2;
      run.observations.records.push_back(r);
    }
  }
  measure_rover_span(run);
  const ScopedFrontEnd quiet(FrontEnd{[](const std::string&) {}, [](int) { return 0; }});
  const AllocationCounter counter;
  const ObsRecord* first = nullptr;
  const NavData* nav = nullptr;
  int epochs = 0;
  for (bool backward : {false, true}) {
    run.backward = backward;
    run.cursor = backward ? run.observations.count() - 1 : 0;
    set_store_direction(stores, backward ? StoreDirection::Backward : StoreDirection::Forward);
    while (next_epoch_observations(run, &first, &nav) > 0) {
      store_solution(stores, sample_solution(first->time.seconds % 604800));
      ++epochs;
    }
  }
  EXPECT_EQ(epochs, 100);
  EXPECT_EQ(stores.forward.size(), 50u);
  EXPECT_EQ(stores.backward.size(), 50u);
  EXPECT_EQ(counter.count(), 0);
}

}  // namespace
}  // namespace kinepost
