// The cause named when a run solves nothing, found on the Aalborg pair
// damaged one way at a time, and the warnings of relative runs.
#include "postproc/no_solution.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/gtime.hpp"
#include "postproc/driver.hpp"
#include "rinex/rinex.hpp"
#include "support/data_dir.hpp"

namespace kinepost {
namespace {

constexpr const char* ROVER = "A1_aalborg_8m_2001247/site247j.01o";
constexpr const char* NAV = "A1_aalborg_8m_2001247/site247j.01n";
constexpr const char* BASE = "A1_aalborg_8m_2001247/site24~1.01o";

// One way to spoil a good run, and the exact text expected for it. Mode 0 is the single-point run;
// the cases with mode 2 also involve the base.
struct CauseCase {
  const char* name;
  int mode;
  double mask_deg;
  std::function<void(RunState&)> damage;
  const char* cause;
};

// Erases the records for which the predicate holds; the order of the rest is kept.
void drop_records(RunState& run, const std::function<bool(const ObsRecord&)>& drop) {
  auto& records = run.observations.records;
  records.erase(std::remove_if(records.begin(), records.end(), drop), records.end());
}

// Clears both pseudoranges of every record, the base's as well as the rover's. The records stay,
// so their times and satellites are still there to be looked at.
void zero_pseudoranges(RunState& run) {
  for (ObsRecord& r : run.observations.records) r.pseudorange = {0.0, 0.0};
}

class NoSolutionCause : public ::testing::TestWithParam<CauseCase> {};

// Each damage leads to its own cause; the checks run in the order of the
// causes, so the first that explains the run is named.
TEST_P(NoSolutionCause, NamesTheDamage) {
  // The paths are looked up first and dereferenced only after the check below, which skips the
  // test when one of the three is absent.
  const auto rover = testing::data_file(ROVER);
  const auto nav = testing::data_file(NAV);
  const auto base = testing::data_file(BASE);
  if (!rover || !nav || !base) GTEST_SKIP() << "receiver data not found: A1_aalborg_8m_2001247";
  RunState run;
  // The order is rover, navigation, base. In the records the base is then receiver 2, which the
  // cases below rely on.
  run.epoch_count = read_rinex_files({rover->string(), nav->string(), base->string()},
                                     run.observations, run.navigation);
  ASSERT_GT(run.epoch_count, 0);
  // The damage goes in after reading and before the cause is asked for, on a run read afresh for
  // each case. The epoch count keeps its value from the undamaged files.
  GetParam().damage(run);
  ProcOptions options;
  options.mode = GetParam().mode;
  options.elevation_mask_deg = GetParam().mask_deg;
  EXPECT_EQ(no_solution_cause(run, options), GetParam().cause);
}

INSTANTIATE_TEST_SUITE_P(
    Aalborg, NoSolutionCause,
    ::testing::Values(CauseCase{"observations_a_day_later", 0, 10.0,
                                [](RunState& run) {
                                  // Moves the observations by 86400 s and leaves the navigation
                                  // data alone, so the ephemerides no longer fit them in time.
                                  for (ObsRecord& r : run.observations.records) {
                                    r.time = time_add_seconds(r.time, 86400.0);
                                  }
                                },
                                "no ephemeris within the validity window of the observations"},
                      CauseCase{"three_satellites", 2, 10.0,
                                [](RunState& run) {
                                  // Only satellites with PRN 1 to 9 are kept, which leaves fewer
                                  // than the four a position needs.
                                  drop_records(run, [](const ObsRecord& r) { return r.prn > 9; });
                                },
                                "fewer than 4 satellites with a usable ephemeris"},
                      CauseCase{"mask_of_90", 0, 90.0, [](RunState&) {},
                                "every satellite below the elevation mask (90.0 deg)"},
                      CauseCase{"mask_of_75", 2, 75.0, [](RunState&) {},
                                "fewer than 4 satellites above the elevation mask (75.0 deg)"},
                      CauseCase{"no_base_and_no_rover_code", 2, 10.0,
                                [](RunState& run) {
                                  // Two damages at once: either the missing code or the missing
                                  // base could stop the run. The missing common epoch must be
                                  // named, while the same zeroed code with the base present, in
                                  // the next case, gives the general message.
                                  zero_pseudoranges(run);
                                  drop_records(run,
                                               [](const ObsRecord& r) { return r.receiver == 2; });
                                },
                                "no epoch common to rover and base"},
                      CauseCase{"no_rover_code", 2, 10.0, zero_pseudoranges,
                                "no epoch could be solved"}),
    [](const ::testing::TestParamInfo<CauseCase>& info) { return std::string(info.param.name); });

// One run is used for three checks. The one that changes the records comes last, since the first
// two need them as read.
TEST(RelativeRunWarnings, SameFileAndNoOverlap) {
  const auto rover = testing::data_file(ROVER);
  const auto nav = testing::data_file(NAV);
  const auto base = testing::data_file(BASE);
  if (!rover || !nav || !base) GTEST_SKIP() << "receiver data not found: A1_aalborg_8m_2001247";
  const std::vector<std::string> pair = {rover->string(), nav->string(), base->string()};
  RunState run;
  run.epoch_count = read_rinex_files(pair, run.observations, run.navigation);
  // The undamaged pair must give no warning at all.
  EXPECT_TRUE(relative_run_warnings(run, pair).empty());
  // Only the list of paths changes here; the records are still those of the true pair. The warning
  // therefore has to come from comparing the paths, and the whole list is compared, so no second
  // warning may join it.
  const std::vector<std::string> same = {rover->string(), nav->string(), rover->string()};
  EXPECT_EQ(relative_run_warnings(run, same),
            std::vector<std::string>{"warning : rover and base are the same file : " +
                                     rover->string()});
  // The base an hour later: its 23 s never meet the rover's.
  for (ObsRecord& r : run.observations.records) {
    // Shifts receiver 2 alone, which leaves the rover's times where they were.
    if (r.receiver == 2) r.time = time_add_seconds(r.time, 3600.0);
  }
  // The original paths are passed again, so the warning about the same file must not appear beside
  // this one.
  EXPECT_EQ(relative_run_warnings(run, pair),
            std::vector<std::string>{
                "warning : rover and base observations never overlap in time"});
}

}  // namespace
}  // namespace kinepost
