// A GPS data simulator with known truth: a nominal constellation, broadcast
// ephemerides and base/rover observations written as RINEX 2.11, plus the
// rover's true positions in the solution-file layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kinepost::sim {

// What one simulation wrote.
struct SimFiles {
  std::string rover_obs;   // DIR/rover.YYo
  std::string base_obs;    // DIR/base.YYo
  std::string navigation;  // DIR/rover.YYn
  std::string truth;       // DIR/truth.pos
};

// Names of the built-in scenarios (short-static, short-kinematic, slips,
// day-1hz, ...).
std::vector<std::string> scenario_names();

// Writes the named preset into out_dir (created when missing). Returns 0, or
// -1 with a message in error.
int simulate_preset(const std::string& scenario, const std::string& out_dir,
                    std::uint64_t seed, SimFiles& files, std::string& error);

}  // namespace kinepost::sim
