// The simulation run itself: constellation and navigation data of a
// scenario, and the epoch-by-epoch observations of both receivers with every
// term that went into them, handed to a sink (the RINEX writers, or a test).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/records.hpp"
#include "common/satellite.hpp"
#include "sim/glonass_orbit.hpp"
#include "sim/orbit.hpp"
#include "sim/random.hpp"
#include "sim/simulator.hpp"

namespace kinepost::sim {

// One satellite as one receiver saw it at one epoch, with the truth behind
// the numbers. The observables are what the files carry (metres for code,
// cycles for phase); the remaining fields are the model terms, so that
// code = range + c (receiver_clock - satellite_clock + group_delay_l) +
//        iono_l + tropo + code_noise
// where group_delay_l is TGD on L1 and (f1/f2)^2 TGD on L2, iono_l1 the L1
// ionosphere delay and iono on L2 = (f1/f2)^2 iono_l1, and
// phase * lambda = range + c (receiver_clock - satellite_clock +
//        group_delay_l) - iono_l + tropo + phase_noise + ambiguity * lambda.
//
// For the other systems the same with their signals: group_delay_l is the
// broadcast group delay times the system's delay factor of signal l
// (Galileo: BGD on E1, (f1/f5)^2 BGD on E5a; BeiDou: TGD1 on B1I, nothing on
// B3I; GLONASS: none), the ionosphere of signal l is (1575.42 MHz / f_l)^2
// iono_l1, and lambda the signal's wavelength (GLONASS: of the channel).
struct SimObservation {
  GnssSystem system = GnssSystem::Gps;
  int prn = 0;                                 // number within the system (GLONASS: slot)
  int slot = 0;                                // the simulator's satellite slot
  int channel = 0;                             // GLONASS frequency channel
  double elevation = 0.0;                      // rad, at the receiver
  double azimuth = 0.0;                        // rad, clockwise from north
  double transmit_time = 0.0;                  // run seconds (GPS time) of transmission
  std::array<double, 3> satellite_position{};  // ECEF of the transmission time (m)
  double range = 0.0;                          // geometric range incl. earth rotation (m)
  double satellite_clock = 0.0;                // s, polynomial + relativistic, no TGD
  double group_delay = 0.0;                    // TGD (s)
  double iono_l1 = 0.0;                        // m
  double tropo = 0.0;                          // m
  bool has_l2 = true;
  std::array<double, 2> code{};             // C1, P2 (m)
  double p1 = 0.0;                          // P1 (m)
  std::array<double, 2> phase{};            // L1, L2 (cycles)
  std::array<int, 2> lli{};                 // loss-of-lock indicators of L1, L2
  std::array<int, 2> strength{};            // signal strength digits of L1, L2
  std::array<double, 2> code_noise{};       // m
  double p1_noise = 0.0;                    // m
  std::array<double, 2> phase_noise{};      // m
  std::array<std::int64_t, 2> ambiguity{};  // cycles
};

// One receiver's epoch.
struct SimEpoch {
  int receiver = ROVER;
  bool recorded = true;              // false inside a data gap (nothing is written)
  double tag = 0.0;                  // epoch time tag = receiver clock time (run seconds)
  double reception = 0.0;            // true reception time (run seconds, GPS)
  double receiver_clock = 0.0;       // s; tag - reception
  std::array<double, 3> position{};  // true antenna position at reception (ECEF m)
  std::vector<SimObservation> sats;  // by system (G R E C J), then ascending number
};

// One GLONASS broadcast record: the state vector of the true orbit at tb,
// the clock -tau_n (the offset at tb) and gamma_n, in the units of the
// GLONASS navigation message (m, m/s, s).
struct GlonassRecord {
  int slot = 0;
  int channel = 0;
  double tb_run = 0.0;     // run seconds (GPS time) of tb
  double frame_run = 0.0;  // run seconds (GPS time) of the message frame
  GlonassState state;
  double clock_bias = 0.0;          // -tau_n (s)
  double relative_frequency = 0.0;  // gamma_n
  int health = 0;
  int age_days = 0;
};

// A record of the mixed navigation file: a Kepler ephemeris of G, E, C or
// J, or a GLONASS state vector.
struct MixedRecord {
  GnssSystem system = GnssSystem::Gps;
  double time_run = 0.0;      // run seconds (GPS time) of the record's epoch
  Ephemeris kepler;           // for G E C J; group_delay2 of BeiDou below
  double group_delay2 = 0.0;  // BeiDou TGD2 (s)
  GlonassRecord glonass;      // for R
};

class Simulation {
 public:
  // Builds the constellation, resolves the scenario's automatic choices
  // (unhealthy satellite, extra PRN) and the broadcast ephemerides covering
  // the run. The scenario must have passed validate_scenario.
  Simulation(const Scenario& scenario, std::uint64_t seed);

  // Runs every epoch in time order and calls sink(rover, base) once per
  // epoch; epochs in a data gap arrive with recorded == false.
  void run(const std::function<void(const SimEpoch&, const SimEpoch&)>& sink);

  const Scenario& scenario() const { return scenario_; }
  // The GPS ephemerides (all of them in a GPS-only run).
  const NavData& navigation() const { return nav_; }
  // Every system's broadcast records in time order (then system, number).
  const std::vector<MixedRecord>& mixed_navigation() const { return mixed_; }
  const std::vector<GnssSystem>& systems() const { return scenario_.systems; }
  bool gps_only() const;
  // UTC - GPS time of the run in whole seconds, negative (-18 since 2017).
  int utc_minus_gps() const { return utc_minus_gps_; }
  // Slot and channel of every simulated GLONASS satellite.
  std::vector<std::array<int, 2>> glonass_channels() const;
  // The true position (earth-fixed at t) and clock (s, what the broadcast
  // records give; no group delay) of a satellite at run second t; false for
  // a satellite not simulated.
  bool true_state(Satellite sat, double t, SatelliteState& out) const;
  int start_week() const { return week0_; }
  double start_run() const { return start_run_; }  // run seconds of the first epoch
  int epoch_count() const { return epoch_count_; }
  double epoch_tag(int k) const { return start_run_ + k * scenario_.interval_s; }
  bool in_gap(int receiver, double tag) const;
  const std::array<double, 3>& base_position() const { return base_ecef_; }
  // The rover's true antenna position (ECEF m) at run second t.
  std::array<double, 3> rover_position(double t) const;
  // Receiver clock offset (s) at the receiver clock time tag.
  double receiver_clock(int receiver, double tag) const;
  // Texts describing the faults injected ("cycle slip ..."), known once run
  // has passed them (automatic choices included).
  const std::vector<std::string>& events() const { return events_; }
  // The ephemeris the simulator propagates for prn at run second t
  // (nearest toe); nullptr for an unknown PRN.
  const Ephemeris* ephemeris_for(int prn, double t, double* toe_run) const;
  // The same by constellation slot (0 .. satellites - 1).
  const Ephemeris& slot_ephemeris(int slot, double t, double* toe_run) const;

 private:
  struct Arc {
    bool tracking = false;
    bool l2_tracking = false;
    std::array<std::int64_t, 2> ambiguity{};
    std::array<int, 2> pending_lli{};
    double tau = 0.075;  // last light time (s), the next iteration's start
  };
  struct ReceiverState {
    Random noise;
    std::vector<Arc> arcs;  // indexed by satellite slot
    std::vector<SlipEvent> pending_slips;
    explicit ReceiverState(std::uint64_t seed) : noise(seed) {}
  };

  void choose_special_satellites();
  void build_navigation();
  std::vector<int> visible_candidates(double tag) const;
  void observe(ReceiverState& state, int receiver, double tag, const std::vector<int>& candidates,
               SimEpoch& epoch);
  void apply_slips(ReceiverState& state, int receiver, SimEpoch& epoch);
  bool l2_lost(int prn, double tag);
  // The pick-th highest satellite of the epoch (0 = highest) among the
  // healthy GPS ones numbered 1-32 and (unless gps_only) every satellite of
  // the other systems; nullptr when there is none.
  const SimObservation* pick_satellite(const SimEpoch& epoch, int pick, bool gps_only) const;
  // The true orbit's offset (ECEF m) from the broadcast position of the
  // satellite in slot at run second t, given the broadcast positions half
  // a second before and after t.
  std::array<double, 3> orbit_offset(int slot, const std::array<double, 3>& position,
                                     const std::array<double, 3>& behind,
                                     const std::array<double, 3>& ahead) const;
  // The truth of a slot at t, from the broadcast record nearest t (Kepler)
  // or the integrated orbit (GLONASS); eph and toe tell the Kepler record
  // used (nullptr for GLONASS).
  SatelliteState slot_state(int slot, double t, const Ephemeris** eph, double* toe) const;
  std::array<double, 3> slot_position(int slot, const Ephemeris* eph, double toe, double t) const;
  void add_other_systems();
  void build_glonass_records(double end_run);
  int slot_of(int prn) const;  // the GPS satellite numbered prn
  int slot_of(Satellite sat) const;
  std::string epoch_text(double tag) const;

  Scenario scenario_;
  std::uint64_t seed_;
  std::vector<SatelliteModel> sats_;
  std::vector<std::vector<Ephemeris>> ephemerides_;  // per slot, by toe index
  std::vector<double> first_toes_;                   // per slot (run seconds)
  std::vector<double> spacings_;                     // per slot (s)
  // Signal model per slot: code delay factors, ionosphere factors and
  // wavelengths (m) of both signals.
  struct Signals {
    std::array<double, 2> delay{};
    std::array<double, 2> iono{};
    std::array<double, 2> wavelength{};
  };
  std::vector<Signals> signals_;
  // GLONASS: per slot an index into glonass_ (-1 for the other systems).
  struct GlonassTrack {
    GlonassSatellite design;
    GlonassTrajectory trajectory;
    std::vector<GlonassRecord> records;  // by tb
  };
  std::vector<int> glonass_index_;
  std::vector<GlonassTrack> glonass_;
  double first_tb_ = 0.0;
  int utc_minus_gps_ = -18;
  std::vector<MixedRecord> mixed_;
  NavData nav_;
  int week0_ = 0;
  double start_run_ = 0.0;
  int epoch_count_ = 0;
  std::array<double, 3> base_ecef_{};
  std::array<double, 3> base_geodetic_{};
  std::array<double, 9> enu_rotation_{};  // base east/north/up axes (column-major)
  double candidate_margin_ = 0.0;         // rad
  std::vector<L2Loss> l2_losses_;         // with resolved PRNs (0 = not yet)
  std::vector<std::string> events_;
  int unhealthy_prn_ = 0;  // resolved unhealthy satellite, 0 none
  // Per slot: radial, along-track, cross-track offset (m) of the true orbit
  // from the broadcast one.
  std::vector<std::array<double, 3>> orbit_offsets_;
};

}  // namespace kinepost::sim
