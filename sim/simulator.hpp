// A GNSS data simulator with known truth: nominal constellations (GPS, and
// on request GLONASS, Galileo, BeiDou and QZSS), broadcast ephemerides and
// base/rover observations written as RINEX 2.11 (GPS alone) or 3.04, plus
// the rover's true positions in the solution-file layout.
//
// The broadcast ephemerides are the truth orbits of the simulation: the
// simulator propagates exactly the Keplerian elements it writes to the
// navigation file, and the satellite clocks are exactly the broadcast clock
// polynomials, so a correct processing of the navigation file recovers the
// geometry to well below a millimetre (GLONASS broadcasts state vectors
// instead: samples of the integrated orbit that is its truth, see
// glonass_orbit.hpp). What separates the observations from
// the truth is what a receiver really adds: its clock, the atmosphere and
// white noise, plus whatever faults the scenario injects.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/satellite.hpp"

namespace kinepost::sim {

// What one simulation wrote.
struct SimFiles {
  std::string rover_obs;   // DIR/rover.YYo (RINEX 3: DIR/ROVR00SIM_R_..._MO.rnx)
  std::string base_obs;    // DIR/base.YYo  (RINEX 3: DIR/BASE00SIM_R_..._MO.rnx)
  std::string navigation;  // DIR/rover.YYn (RINEX 3: DIR/ROVR00SIM_R_..._MN.rnx)
  std::string truth;       // DIR/truth.pos
};

// Receiver numbers used in events (the same ordinals as ObsRecord.receiver
// once the rover file is read first).
inline constexpr int ROVER = 1;
inline constexpr int BASE = 2;

enum class Trajectory { Static, Circle, Drive };

// A cycle slip: from the epoch at time_s (seconds after the start) on, the
// carrier phase of the satellite jumps by the given whole cycles. prn 0 lets
// the simulator pick a satellite tracked at that epoch (the one of the
// `pick`-th highest elevation, 0 = highest); the choice is written into the
// truth file header.
struct SlipEvent {
  int receiver = ROVER;
  int prn = 0;
  int pick = 1;
  double time_s = 0.0;
  int cycles_l1 = 0;
  int cycles_l2 = 0;
  bool loss_of_lock = true;  // set the loss-of-lock indicator bit 0
};

// A data gap: the receiver writes no epoch in [start_s, start_s + length_s).
struct DataGap {
  int receiver = ROVER;
  double start_s = 0.0;
  double length_s = 0.0;
};

// A satellite whose L2 signals (L2 phase and P2 code) are lost for a while,
// in both receivers; prn 0 picks a tracked satellite (as SlipEvent.pick).
// length_s <= 0 means until the end of the run. When L2 returns its phase
// starts a new arc (new ambiguity, loss-of-lock bit set).
struct L2Loss {
  int prn = 0;
  int pick = 2;
  double start_s = 0.0;
  double length_s = 0.0;
};

// Everything a simulation is made of. Times are GPS time.
struct Scenario {
  std::string name = "custom";
  // Start of the first epoch: year, month, day, hour, minute, second (GPST).
  std::array<double, 6> start{2024, 3, 14, 3, 0, 0};
  double duration_s = 3600.0;  // epochs at start + k * interval, k >= 0, below start + duration
  double interval_s = 30.0;    // epoch interval, seconds (> 0)

  // Base antenna: geodetic latitude, longitude (degrees), ellipsoidal height (m).
  std::array<double, 3> base_llh{35.680, 139.770, 45.0};
  // Rover (static) or centre of its track (kinematic): east, north, up offset
  // from the base antenna, metres.
  std::array<double, 3> rover_offset_enu{800.0, 600.0, 3.0};
  Trajectory trajectory = Trajectory::Static;
  double speed_mps = 8.0;      // along-track speed (circle, drive)
  double radius_m = 60.0;      // circle radius; radius of the drive's bends
  double straight_m = 300.0;   // length of each straight of the drive
  double height_wave_m = 1.5;  // amplitude of the height change along the track

  // Observation model. Noise sigmas are at the zenith and grow towards the
  // horizon as sqrt((1 + 1/sin^2(el)) / 2).
  double code_noise_m = 0.3;
  double phase_noise_m = 0.003;
  double cutoff_deg = 5.0;  // receivers track satellites above this elevation
  bool write_p1 = false;    // add a P1 column beside C1
  double iono_scale = 1.0;  // true ionosphere = scale x broadcast model
  // Sigma (m) of a constant radial, along-track and cross-track offset per
  // satellite of the true orbit from the broadcast one; 0: the broadcast
  // ephemeris is the truth.
  double orbit_error_m = 0.0;

  // Receiver clocks: offset at the start (s) and drift (s/s). With
  // clock_jumps the rover clock is steered back by 1 ms whenever its offset
  // would exceed 0.5 ms, as many receivers do (code and phase jump together).
  double rover_clock_offset_s = 2.5e-4;
  double rover_clock_drift = 4.0e-9;
  double base_clock_offset_s = -1.2e-4;
  double base_clock_drift = -2.0e-9;
  bool clock_jumps = false;

  // Injected faults.
  std::vector<SlipEvent> slips;
  int random_slips = 0;  // further rover slips at seeded random times
  std::vector<DataGap> gaps;
  std::vector<L2Loss> l2_losses;
  int unhealthy_prn = -1;  // -1 none, 0 pick a visible one, else that PRN
  int extra_prn = 0;       // 0 none, else a PRN outside 1-32 (e.g. 33) to add

  // Output format: 2 writes RINEX 2.11 files with short names (rover.YYo,
  // base.YYo, rover.YYn); 3 writes the same data as RINEX 3.04 files with
  // long names (ROVR00SIM_R_<start>_<period>_<interval>_MO.rnx,
  // BASE00SIM_R_..._MO.rnx and the navigation file ROVR00SIM_R_..._MN.rnx).
  int rinex_version = 2;

  // The systems simulated (G R E C J; default GPS alone). Any other than GPS
  // needs RINEX 3 output: observation files with each system's SYS / # /
  // OBS TYPES (GLONASS SLOT / FRQ # for its channels) and one mixed
  // navigation file. One receiver clock serves every system (no
  // inter-system bias). Named slips and L2 losses refer to GPS PRNs;
  // automatic slips pick from every system.
  std::vector<GnssSystem> systems{GnssSystem::Gps};
};

// Names of the built-in scenarios (short-static, short-kinematic, slips,
// day-1hz, ...).
std::vector<std::string> scenario_names();

// One line describing a preset, for the program's help; empty for an
// unknown name.
std::string scenario_description(const std::string& name);

// Fills scenario with the named preset. Returns 0, or -1 for an unknown name.
int preset_scenario(const std::string& name, Scenario& scenario);

// Checks a scenario for values the simulator cannot use (non-positive
// interval, negative duration, cut-off outside 0-90 degrees, ...). Returns
// an empty text, or the reason.
std::string validate_scenario(const Scenario& scenario);

// Writes the scenario into out_dir (created when missing): rover.YYo,
// base.YYo, rover.YYn and truth.pos, YY the two-digit year of the start
// (RINEX 3: the long names of Scenario::rinex_version, and truth.pos).
// The seed drives the noise, ambiguities and random faults; the same seed
// and scenario give byte-identical files. Returns 0, or -1 with a message in
// error (invalid scenario, directory or file not writable).
int simulate(const Scenario& scenario, const std::string& out_dir, std::uint64_t seed,
             SimFiles& files, std::string& error);

// The names simulate gives its four files in out_dir (nothing is written).
SimFiles simulation_file_names(const Scenario& scenario, const std::string& out_dir);

// Writes the named preset into out_dir (created when missing). Returns 0, or
// -1 with a message in error.
int simulate_preset(const std::string& scenario, const std::string& out_dir, std::uint64_t seed,
                    SimFiles& files, std::string& error);

}  // namespace kinepost::sim
