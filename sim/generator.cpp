// The simulation run (see generator.hpp): receiver clocks, the light-time
// solution from receiver to satellite, the observation equations and the
// injected faults.
#include "sim/generator.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/constants.hpp"
#include "common/geodesy.hpp"
#include "common/gtime.hpp"
#include "sim/atmosphere.hpp"
#include "sim/systems.hpp"
#include "sim/trajectory.hpp"

namespace kinepost::sim {
namespace {

// Simulates two receivers, rover and base, epoch by epoch from a scenario and a seed. The
// constructor settles what stays fixed for a run: start time, satellites, navigation records and
// orbit offsets. run() then takes each epoch through visible_candidates, observe for both
// receivers and apply_slips, and hands the pair to a callback. A slot is an index into sats_, and
// the per-satellite vectors and each receiver's arcs are parallel to it, so sats_ must be complete
// before those are sized. Times are GPS seconds counted from the start of week0_ and are not
// wrapped at the week's end. Observations and true_state both go through slot_state, so they agree
// on orbit and clock.
constexpr double DEG = PI / 180.0;

// The generator stream of the constellation is fixed, so that every seed
// sees the same sky and only the noise, ambiguities and random faults vary.
constexpr std::uint64_t CONSTELLATION_STREAM = 0x4B494E45504F5354ULL;  // "KINEPOST"
// Mixed into the seed for the orbit errors, so that they do not change the
// noise streams.
constexpr std::uint64_t ORBIT_ERROR_STREAM = 0x4F52424954455252ULL;  // "ORBITERR"
// Fixed streams of the other constellations, independent of GPS's.
constexpr std::uint64_t GLONASS_STREAM = 0x474C4F4E41535331ULL;  // "GLONASS1"
constexpr std::uint64_t GALILEO_STREAM = 0x47414C494C454F31ULL;  // "GALILEO1"
constexpr std::uint64_t BEIDOU_STREAM = 0x4245494455303031ULL;   // "BEIDU001"
constexpr std::uint64_t QZSS_STREAM = 0x515A535330303031ULL;     // "QZSS0001"

// The GLONASS broadcast reference times tb fall on 15 and 45 minutes past
// each UTC hour.
constexpr double GLONASS_TB_PHASE = 900.0;

// Light-time iteration: stop when the travel time changes by less than
// 1e-14 s (3 micrometres of range); ten steps are far more than the two or
// three it needs from a warm start.
constexpr double LIGHT_TIME_TOLERANCE = 1e-14;
constexpr int LIGHT_TIME_STEPS = 10;

// Epoch times are compared with this tolerance (s) against event times.
constexpr double TIME_EPS = 1e-6;

// Receiver clock steering: the clock is stepped by 1 ms whenever its offset
// would leave +-0.5 ms.
constexpr double CLOCK_JUMP = 1e-3;

// Largest ambiguity drawn for a new phase arc (cycles).
constexpr std::int64_t MAX_AMBIGUITY = 20000000;

// Elevation-dependent noise scale: 1 at the zenith, about 4.2 at 10 degrees.
double noise_scale(double elevation) {
  // At 30 degrees s = 0.5, so the scale is sqrt(0.5 * (1 + 4)) = 1.58. It grows without bound
  // towards the horizon, so a cut-off near zero lets in very noisy satellites.
  const double s = std::sin(elevation);
  return std::sqrt(0.5 * (1.0 + 1.0 / (s * s)));
}

// Signal strength digit 1-9 from the elevation (RINEX 2 scale: 5 is the
// threshold of good tracking, 9 the maximum).
int strength_digit(double elevation) {
  // The cast truncates: 45 degrees gives 7.83 and so 7, and 9 needs a satellite practically at the
  // zenith.
  const int s = static_cast<int>(5.0 + 4.0 * std::sin(elevation));
  return std::clamp(s, 1, 9);
}

// Geodetic latitude/longitude/height of an ECEF position (thin wrapper of
// the common transform, array in, array out).
std::array<double, 3> geodetic_of(const std::array<double, 3>& ecef) {
  std::array<double, 3> g{};
  ecef_to_geodetic(ecef.data(), g.data());
  return g;
}

// Azimuth and elevation of the line of sight los (ECEF vector) at geodetic
// position g.
void azimuth_elevation(const std::array<double, 3>& g, const std::array<double, 3>& los, double& az,
                       double& el) {
  // Projects los on the local east, north and up axes. Its length does not matter as long as it is
  // not zero, because only the ratio up / norm and the quotient inside atan2 are used. The azimuth
  // counts from north towards east and comes out in -pi to pi, not 0 to 2 pi.
  const double sl = std::sin(g[0]), cl = std::cos(g[0]);
  const double so = std::sin(g[1]), co = std::cos(g[1]);
  const double east = -so * los[0] + co * los[1];
  const double north = -sl * co * los[0] - sl * so * los[1] + cl * los[2];
  const double up = cl * co * los[0] + cl * so * los[1] + sl * los[2];
  const double norm = std::sqrt(east * east + north * north + up * up);
  az = std::atan2(east, north);
  el = std::asin(up / norm);
}

}  // namespace

// The order of the steps matters. The special satellites are chosen while sats_ holds GPS alone,
// the other systems are appended behind them, and only then are the navigation records and orbit
// offsets sized by the final sats_.
Simulation::Simulation(const Scenario& scenario, std::uint64_t seed)
    : scenario_(scenario), seed_(seed) {
  CalendarEpoch start{};
  for (std::size_t i = 0; i < 6; ++i) start[i] = scenario_.start[i];
  const GnssTime t0 = time_from_calendar(start);
  start_run_ = time_to_gps_week(t0, week0_);
  // The end of the duration is not itself an epoch: 3600 s at 30 s gives 120 epochs, the last at
  // 3570 s, and 100 s at 30 s gives 4. The 1e-9 keeps a quotient that rounding left just above a
  // whole number from adding one more.
  epoch_count_ = static_cast<int>(std::ceil(scenario_.duration_s / scenario_.interval_s - 1e-9));
  if (epoch_count_ < 1) epoch_count_ = 1;

  const std::array<double, 3> llh{scenario_.base_llh[0] * DEG, scenario_.base_llh[1] * DEG,
                                  scenario_.base_llh[2]};
  base_geodetic_ = llh;
  geodetic_to_ecef(llh.data(), base_ecef_.data());
  enu_rotation_matrix(llh.data(), enu_rotation_.data());
  const auto& o = scenario_.rover_offset_enu;
  // Bounds how far the rover gets from the base: the starting offset plus the whole track. A reach
  // of 11.1 km makes the margin below 1.1 degrees.
  const double reach = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]) + track_length(scenario_);
  // Satellites are pre-selected at the base: one degree of margin plus the
  // change of elevation over the rover's distance (a degree per 111 km).
  candidate_margin_ = (1.0 + reach / 111000.0) * DEG;

  const GnssTime utc0 = gps_to_utc(t0);
  // Negative once leap seconds have accumulated, for example -13 when GPS time is 13 s ahead of
  // UTC. It is taken at the start and used for the whole run; rounding removes the fraction left
  // by the subtraction.
  utc_minus_gps_ = static_cast<int>(std::lround(time_diff_seconds(utc0, t0)));
  if (std::find(scenario_.systems.begin(), scenario_.systems.end(), GnssSystem::Gps) !=
      scenario_.systems.end())
    sats_ = nominal_constellation(CONSTELLATION_STREAM);
  // A working copy, because run() writes the satellite it chooses into entries whose prn is 0. The
  // scenario itself stays as given.
  l2_losses_ = scenario_.l2_losses;
  for (const auto& loss : l2_losses_) {
    if (loss.prn == 0) continue;  // announced when chosen
    char text[160];
    // The temporary string behind c_str() lives until this whole call ends. Storing that pointer
    // in a variable first would leave it dangling.
    std::snprintf(text, sizeof text, "L2 (L2 phase and P2) of G%02d lost from %+.0f s %s", loss.prn,
                  loss.start_s,
                  loss.length_s > 0.0
                      ? ("for " + std::to_string(static_cast<int>(loss.length_s)) + " s").c_str()
                      : "to the end");
    events_.push_back(text);
  }
  for (const auto& gap : scenario_.gaps) {
    char text[160];
    std::snprintf(text, sizeof text, "data gap %s from %s for %g s",
                  gap.receiver == ROVER ? "rover" : "base",
                  epoch_text(start_run_ + gap.start_s).c_str(), gap.length_s);
    events_.push_back(text);
  }
  // Must come before build_navigation, since the ephemerides are made from sats_ and have to carry
  // the health flag and include the extra satellite.
  choose_special_satellites();
  add_other_systems();
  build_navigation();
  // Zeros mean no error, and orbit_offset returns early on them.
  orbit_offsets_.assign(sats_.size(), {0.0, 0.0, 0.0});
  if (scenario_.orbit_error_m > 0.0) {
    // splitmix64 advances its argument, so it works on a local copy and seed_ stays intact for
    // run(). The draws go slot by slot, three to a satellite, so systems appended behind GPS leave
    // the GPS offsets of a given seed unchanged.
    std::uint64_t mix = seed_ ^ ORBIT_ERROR_STREAM;
    Random rng(splitmix64(mix));
    for (auto& offset : orbit_offsets_)
      for (auto& component : offset) component = scenario_.orbit_error_m * rng.gaussian();
  }
}

// Turns the slot's constant radial, along-track and cross-track errors into an earth-fixed vector
// at this position. The caller passes the positions half a second before and after. They must
// differ, and not along the radius, or the normalisation divides by zero.
std::array<double, 3> Simulation::orbit_offset(int slot, const std::array<double, 3>& position,
                                               const std::array<double, 3>& behind,
                                               const std::array<double, 3>& ahead) const {
  const auto& rac = orbit_offsets_[static_cast<std::size_t>(slot)];
  if (rac[0] == 0.0 && rac[1] == 0.0 && rac[2] == 0.0) return {0.0, 0.0, 0.0};
  // Velocity in the earth-fixed frame by a central difference over 1 s; the
  // along-track direction need not be exact for an error model.
  const std::array<double, 3> v{ahead[0] - behind[0], ahead[1] - behind[1], ahead[2] - behind[2]};
  const auto unit = [](std::array<double, 3> a) {
    const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    return std::array<double, 3>{a[0] / n, a[1] / n, a[2] / n};
  };
  const auto cross = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return std::array<double, 3>{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                 a[0] * b[1] - a[1] * b[0]};
  };
  const auto radial = unit(position);
  const auto normal = unit(cross(position, v));
  // Needs no normalising, as normal and radial are already perpendicular unit vectors. With radial
  // along x and motion along y, normal is z and z cross x gives y, so this axis points the way the
  // satellite moves.
  const auto along = cross(normal, radial);
  std::array<double, 3> d{};
  for (std::size_t i = 0; i < 3; ++i)
    d[i] = rac[0] * radial[i] + rac[1] * along[i] + rac[2] * normal[i];
  return d;
}

// Here t is true GPS time, not the receiver's time tag. The track's east, north and up are axes
// fixed at the base, so the rover moves in the base's tangent frame and its height above the
// ellipsoid has to be recomputed from the result.
std::array<double, 3> Simulation::rover_position(double t) const {
  const auto enu = rover_enu(scenario_, t - start_run_);
  // ECEF = base + E^T enu, E the column-major matrix with rows e, n, u.
  const auto& E = enu_rotation_;
  // Element 3 * i + j holds row j of column i, so x sums E[0], E[1] and E[2] against e, n and u.
  // That is the transpose product, which turns local axes into earth-fixed ones.
  std::array<double, 3> p{};
  for (int i = 0; i < 3; ++i)
    p[static_cast<std::size_t>(i)] = base_ecef_[static_cast<std::size_t>(i)] +
                                     E[static_cast<std::size_t>(3 * i)] * enu[0] +
                                     E[static_cast<std::size_t>(3 * i + 1)] * enu[1] +
                                     E[static_cast<std::size_t>(3 * i + 2)] * enu[2];
  return p;
}

// Offset of the receiver's clock in seconds, positive when it reads ahead of GPS time. It depends
// on the tag alone and keeps no state, so epochs can be asked for in whatever order. The steering
// applies to the rover only.
double Simulation::receiver_clock(int receiver, double tag) const {
  const double dt = tag - start_run_;
  if (receiver == ROVER) {
    const double free_running = scenario_.rover_clock_offset_s + scenario_.rover_clock_drift * dt;
    if (!scenario_.clock_jumps) return free_running;
    // Takes off the nearest whole number of milliseconds: 0.4 ms stays as it is, while 0.7 ms
    // rounds to one step and becomes -0.3 ms.
    return free_running - CLOCK_JUMP * std::round(free_running / CLOCK_JUMP);
  }
  return scenario_.base_clock_offset_s + scenario_.base_clock_drift * dt;
}

// A bare number means a GPS satellite here and in ephemeris_for.
int Simulation::slot_of(int prn) const { return slot_of(Satellite{GnssSystem::Gps, prn}); }

// Returns -1 for a satellite that is not simulated, so callers have to test the result before they
// index with it.
int Simulation::slot_of(Satellite sat) const {
  for (std::size_t i = 0; i < sats_.size(); ++i)
    if (sats_[i].system == sat.system && sats_[i].prn == sat.number) return static_cast<int>(i);
  return -1;
}

bool Simulation::gps_only() const {
  return scenario_.systems.size() == 1 && scenario_.systems[0] == GnssSystem::Gps;
}

std::vector<std::array<int, 2>> Simulation::glonass_channels() const {
  std::vector<std::array<int, 2>> list;
  for (const auto& g : glonass_) list.push_back({g.design.slot, g.design.channel});
  return list;
}

// The gap is half open, with both ends moved by the tolerance: one of 10 s starting at 100 s drops
// the tags 100 to 109 of 1 Hz data and keeps 110.
bool Simulation::in_gap(int receiver, double tag) const {
  const double t = tag - start_run_;
  for (const auto& g : scenario_.gaps)
    if (g.receiver == receiver && t >= g.start_s - TIME_EPS &&
        t < g.start_s + g.length_s - TIME_EPS)
      return true;
  return false;
}

std::string Simulation::epoch_text(double tag) const {
  return format_time_text(time_from_gps_week(week0_, tag), 1) + " GPST";
}

// Works on slots of sats_ while it holds GPS alone, ranks them by how well the base sees them,
// marks one as unhealthy and may append one more satellite. It reads no navigation records,
// because they do not exist yet.
void Simulation::choose_special_satellites() {
  // Elevations at the base at the first and at the middle epoch (satellite
  // positions without light time: a choice, not a measurement).
  const double t_first = start_run_;
  const double t_mid = start_run_ + 0.5 * scenario_.duration_s;
  struct Seen {
    int slot;
    double el_first;
    double el_mid;
  };
  std::vector<Seen> seen;
  for (std::size_t i = 0; i < sats_.size(); ++i) {
    double el[2] = {0.0, 0.0};
    const double times[2] = {t_first, t_mid};
    for (int k = 0; k < 2; ++k) {
      // The ephemeris is made for run time zero, and the two zeros handed to satellite_state are
      // that same reference. They must match, or the satellite lands at the wrong place on its
      // orbit.
      const Ephemeris e = broadcast_ephemeris(sats_[i], 0.0, week0_);
      const auto st = satellite_state(e, 0.0, 0.0, times[k]);
      std::array<double, 3> los{};
      for (std::size_t j = 0; j < 3; ++j) los[j] = st.position[j] - base_ecef_[j];
      double az = 0.0;
      azimuth_elevation(base_geodetic_, los, az, el[k]);
    }
    seen.push_back({static_cast<int>(i), el[0], el[1]});
  }
  // Best-placed first: the lower of the two elevations, descending.
  std::sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) {
    // A satellite at 70 and then 20 degrees counts as 20 and ranks behind one at 40 and then 30.
    // Equal values fall back to the slot, because std::sort keeps no order among equals and the
    // choice has to be repeatable.
    const double ma = std::min(a.el_first, a.el_mid), mb = std::min(b.el_first, b.el_mid);
    if (ma != mb) return ma > mb;
    return a.slot < b.slot;
  });

  // A positive number names the satellite, 0 takes the fourth best placed one if there are that
  // many, and a negative number leaves every satellite as it was. A named satellite that is not
  // simulated changes nothing.
  int unhealthy = scenario_.unhealthy_prn;
  if (unhealthy == 0 && seen.size() > 3)
    unhealthy = sats_[static_cast<std::size_t>(seen[3].slot)].prn;
  if (unhealthy > 0) {
    const int slot = slot_of(unhealthy);
    if (slot >= 0) {
      sats_[static_cast<std::size_t>(slot)].health = 1;
      // pick_satellite reads this to keep the unhealthy satellite out of automatic slips and L2
      // losses.
      unhealthy_prn_ = unhealthy;
      events_.push_back("unhealthy satellite G" + std::to_string(unhealthy) +
                        " (health 1 in every ephemeris, still observed)");
    }
  }
  // Skipped when the number is already taken, since slot_of returns the first match and would not
  // find a second satellite of the same number.
  if (scenario_.extra_prn > 0 && slot_of(scenario_.extra_prn) < 0 && !seen.empty()) {
    // A satellite trailing the best-placed one by 8 degrees along its orbit,
    // so it is in view for most of the run.
    SatelliteModel extra = sats_[static_cast<std::size_t>(seen[0].slot)];
    extra.prn = scenario_.extra_prn;
    // The copied satellite may be the one just marked unhealthy, so the flag is set back.
    extra.health = 0;
    // A smaller mean anomaly on the same orbit puts the satellite behind the one it was copied
    // from.
    extra.mean_anomaly -= 8.0 * DEG;
    extra.clock_bias = 1.5e-4;
    extra.iode_base = 7;
    sats_.push_back(extra);
    events_.push_back("satellite G" + std::to_string(scenario_.extra_prn) +
                      " outside PRN 1-32 observed and broadcast");
  }
}

// Fills the per-slot records and signal factors, then lists them twice: nav_ for GPS alone and
// mixed_ for all systems. It needs glonass_index_ to match sats_, so add_other_systems has to run
// first.
void Simulation::build_navigation() {
  const double end_run = start_run_ + (epoch_count_ - 1) * scenario_.interval_s;
  ephemerides_.assign(sats_.size(), {});
  first_toes_.assign(sats_.size(), 0.0);
  spacings_.assign(sats_.size(), EPHEMERIS_SPACING);
  signals_.assign(sats_.size(), Signals{});
  std::size_t gps_count = 0;
  for (std::size_t i = 0; i < sats_.size(); ++i) {
    const SystemModel& model = system_model(sats_[i].system);
    const int channel = glonass_index_[i] >= 0
                            ? glonass_[static_cast<std::size_t>(glonass_index_[i])].design.channel
                            : 0;
    Signals& sig = signals_[i];
    for (int l = 0; l < 2; ++l) {
      const auto k = static_cast<std::size_t>(l);
      sig.delay[k] = model.delay_factor[k];
      const double f = signal_frequency(sats_[i].system, l, channel);
      // The ionospheric delay goes with the inverse square of the frequency, and klobuchar_delay
      // gives it on GPS L1. For GPS L2 the ratio is 77/60, so the factor is about 1.647.
      sig.iono[k] = (FREQ_GPS_L1 / f) * (FREQ_GPS_L1 / f);
      sig.wavelength[k] = wavelength_of(f);
    }
    if (sats_[i].system == GnssSystem::Gps) {
      // Exactly the GPS constants of the original model.
      sig.iono = {1.0, GAMMA_L2};
      sig.wavelength = {WAVELENGTH_L1, WAVELENGTH_L2};
      ++gps_count;
    }
    // GLONASS satellites keep an empty ephemeris list and get their records further down. The
    // signal factors above are needed for them too, so this has to stay behind that part.
    if (sats_[i].system == GnssSystem::Glonass) continue;
    // Reference times on whole multiples of the spacing in the system's own
    // time scale.
    const double spacing = model.ephemeris_spacing;
    const double offset = model.time_offset;
    // Rounding down at the start and up at the end makes the reference times enclose the data.
    // With a spacing of 7200 s, no offset and a run from 10000 to 20000 s they are 7200, 14400 and
    // 21600.
    const double first = std::floor((start_run_ + offset) / spacing) * spacing - offset;
    const double last = std::ceil((end_run + offset) / spacing) * spacing - offset;
    first_toes_[i] = first;
    spacings_[i] = spacing;
    const SystemTiming timing{model.time_offset, model.week_offset};
    for (double toe = first; toe <= last + TIME_EPS; toe += spacing) {
      if (sats_[i].system == GnssSystem::Gps) {
        ephemerides_[i].push_back(broadcast_ephemeris(sats_[i], toe, week0_));
      } else if (sats_[i].beidou_geo) {
        ephemerides_[i].push_back(
            beidou_geo_ephemeris(sats_[i], toe, week0_, model.kepler, timing, spacing));
      } else {
        ephemerides_[i].push_back(
            broadcast_ephemeris(sats_[i], toe, week0_, model.kepler, timing, spacing));
      }
    }
  }
  build_glonass_records(end_run);
  nav_.ephemerides.clear();
  // Relies on GPS filling slots 0 to gps_count - 1 and on its satellites sharing one set of
  // reference times. The first list's length then holds for the others, and index k is the same
  // issue in each.
  const std::size_t issues = gps_count == 0 ? 0 : ephemerides_[0].size();
  for (std::size_t k = 0; k < issues; ++k) {
    std::vector<Ephemeris> batch;
    for (std::size_t i = 0; i < gps_count; ++i) batch.push_back(ephemerides_[i][k]);
    // Sorts within one issue, so the list runs by time and then by PRN whatever the slot order.
    std::sort(batch.begin(), batch.end(),
              [](const Ephemeris& a, const Ephemeris& b) { return a.prn < b.prn; });
    nav_.ephemerides.insert(nav_.ephemerides.end(), batch.begin(), batch.end());
  }
  nav_.iono_params = SIM_IONO_PARAMS;

  // The mixed list of every system.
  mixed_.clear();
  for (std::size_t i = 0; i < sats_.size(); ++i) {
    for (std::size_t k = 0; k < ephemerides_[i].size(); ++k) {
      MixedRecord m;
      m.system = sats_[i].system;
      // Computed from the first time and the index exactly as slot_ephemeris does it, so both give
      // the same double for the same record.
      m.time_run = first_toes_[i] + static_cast<double>(k) * spacings_[i];
      m.kepler = ephemerides_[i][k];
      m.group_delay2 = round_to_rinex_digits(sats_[i].group_delay2);
      mixed_.push_back(m);
    }
  }
  // GLONASS reference times are already converted to GPS run seconds, so they sort correctly among
  // the other systems.
  for (const auto& g : glonass_) {
    for (const auto& r : g.records) {
      MixedRecord m;
      m.system = GnssSystem::Glonass;
      m.time_run = r.tb_run;
      m.glonass = r;
      mixed_.push_back(m);
    }
  }
  const auto number = [](const MixedRecord& m) {
    return m.system == GnssSystem::Glonass ? m.glonass.slot : m.kepler.prn;
  };
  std::stable_sort(mixed_.begin(), mixed_.end(), [&](const MixedRecord& a, const MixedRecord& b) {
    if (a.time_run != b.time_run) return a.time_run < b.time_run;
    if (a.system != b.system) return a.system < b.system;
    return number(a) < number(b);
  });
}

// Appends behind the GPS satellites and never in front, since build_navigation expects GPS first.
// GLONASS comes last wherever the scenario lists it.
void Simulation::add_other_systems() {
  for (const GnssSystem system : scenario_.systems) {
    if (system == GnssSystem::Gps || system == GnssSystem::Glonass) continue;
    const std::uint64_t stream = system == GnssSystem::Galileo  ? GALILEO_STREAM
                                 : system == GnssSystem::BeiDou ? BEIDOU_STREAM
                                                                : QZSS_STREAM;
    const auto list = kepler_constellation(system, stream);
    sats_.insert(sats_.end(), list.begin(), list.end());
  }
  // Parallel to sats_, with -1 for satellites that are not GLONASS. It is sized after the
  // Keplerian satellites are in; from here on each GLONASS satellite adds one entry to both
  // vectors.
  glonass_index_.assign(sats_.size(), -1);
  glonass_.clear();
  if (std::find(scenario_.systems.begin(), scenario_.systems.end(), GnssSystem::Glonass) ==
      scenario_.systems.end())
    return;
  const double end_run = start_run_ + (epoch_count_ - 1) * scenario_.interval_s;
  // The integrated window reaches a record spacing beyond the data on both
  // sides, and the light time and clock steering beyond that.
  const double begin = start_run_ - 2.0 * system_model(GnssSystem::Glonass).ephemeris_spacing;
  const double end = end_run + 2.0 * system_model(GnssSystem::Glonass).ephemeris_spacing;
  for (const auto& design : glonass_constellation(GLONASS_STREAM)) {
    SatelliteModel model;
    model.system = GnssSystem::Glonass;
    model.prn = design.slot;
    model.clock_bias = design.clock_bias;
    model.clock_drift = design.clock_drift;
    // Taken before glonass_ grows, so the size is the index the new track will have.
    glonass_index_.push_back(static_cast<int>(glonass_.size()));
    sats_.push_back(model);
    glonass_.push_back({design, GlonassTrajectory(design.initial, 0.0, begin, end), {}});
  }
}

void Simulation::build_glonass_records(double end_run) {
  if (glonass_.empty()) return;
  const double spacing = system_model(GnssSystem::Glonass).ephemeris_spacing;
  // tb in UTC run seconds: UTC = GPS time + utc_minus_gps.
  const double utc_offset = static_cast<double>(utc_minus_gps_);
  // Example with UTC 13 s behind GPS, a spacing of 1800 s and a start at 10000 s: UTC is 9987,
  // less the phase 9087, which is 5.05 spacings. Rounded down that gives 5 * 1800 + 900 = 9900
  // UTC, a quarter to the hour, or 9913 in GPS run seconds.
  const double first =
      std::floor((start_run_ + utc_offset - GLONASS_TB_PHASE) / spacing) * spacing +
      GLONASS_TB_PHASE;
  const double last =
      std::ceil((end_run + utc_offset - GLONASS_TB_PHASE) / spacing) * spacing + GLONASS_TB_PHASE;
  first_tb_ = first - utc_offset;
  for (auto& g : glonass_) {
    g.records.clear();
    for (double tb_utc = first; tb_utc <= last + TIME_EPS; tb_utc += spacing) {
      GlonassRecord r;
      r.slot = g.design.slot;
      r.channel = g.design.channel;
      r.tb_run = tb_utc - utc_offset;
      // The frame that starts the record's transmission, on a 30 s frame
      // boundary a quarter hour before tb.
      r.frame_run = r.tb_run - 900.0;
      r.state = g.trajectory.state(r.tb_run);
      // The design bias holds at run time zero and is carried to tb here. slot_state extrapolates
      // from these rounded values, so the simulated ranges contain the clock that the record
      // states.
      r.clock_bias = round_to_rinex_digits(g.design.clock_bias + g.design.clock_drift * r.tb_run);
      r.relative_frequency = round_to_rinex_digits(g.design.clock_drift);
      g.records.push_back(r);
    }
  }
}

// Position and clock of a satellite at GPS time t, and optionally the record behind them. A null
// ephemeris on return means GLONASS. Otherwise the pointer refers to this object's own list, which
// is not altered after construction.
SatelliteState Simulation::slot_state(int slot, double t, const Ephemeris** eph,
                                      double* toe) const {
  const auto i = static_cast<std::size_t>(slot);
  SatelliteState st;
  if (glonass_index_[i] >= 0) {
    const GlonassTrack& g = glonass_[static_cast<std::size_t>(glonass_index_[i])];
    const double spacing = system_model(GnssSystem::Glonass).ephemeris_spacing;
    // Nearest record, clamped to the first or last. With the first at 9913 s and a spacing of 1800
    // s, t = 10900 gives 0.55, rounds to 1 and selects 11713.
    long k = std::lround((t - first_tb_) / spacing);
    k = std::clamp(k, 0L, static_cast<long>(g.records.size()) - 1);
    const GlonassRecord& r = g.records[static_cast<std::size_t>(k)];
    // The position comes from the integrated trajectory and not from the chosen record, so it has
    // no step where the records change. Only the clock follows the record.
    st.position = g.trajectory.state(t).position;
    st.clock = r.clock_bias + r.relative_frequency * (t - r.tb_run);
    if (eph) *eph = nullptr;
    if (toe) *toe = r.tb_run;
    return st;
  }
  double reference = 0.0;
  const Ephemeris& e = slot_ephemeris(slot, t, &reference);
  if (eph) *eph = &e;
  if (toe) *toe = reference;
  const KeplerConstants& k = system_model(sats_[i].system).kepler;
  return sats_[i].beidou_geo ? beidou_geo_state(e, reference, reference, t, k)
                             : satellite_state(e, reference, reference, t, k);
}

// Evaluates a given ephemeris instead of looking one up. orbit_offset differences two positions a
// second apart, and a change of record between them would show up as false velocity.
std::array<double, 3> Simulation::slot_position(int slot, const Ephemeris* eph, double toe,
                                                double t) const {
  if (eph == nullptr) return slot_state(slot, t, nullptr, nullptr).position;
  const SatelliteModel& sat = sats_[static_cast<std::size_t>(slot)];
  const KeplerConstants& k = system_model(sat.system).kepler;
  return (sat.beidou_geo ? beidou_geo_state(*eph, toe, toe, t, k)
                         : satellite_state(*eph, toe, toe, t, k))
      .position;
}

// Gives the state at time t with the same orbit error that observe applies, in the earth-fixed
// frame of t and without any light time. For an unknown satellite it returns false and leaves out
// untouched.
bool Simulation::true_state(Satellite sat, double t, SatelliteState& out) const {
  const int slot = slot_of(sat);
  if (slot < 0) return false;
  out = slot_state(slot, t, nullptr, nullptr);
  if (scenario_.orbit_error_m > 0.0) {
    const Ephemeris* eph = nullptr;
    double toe = 0.0;
    slot_state(slot, t, &eph, &toe);
    const auto d = orbit_offset(slot, out.position, slot_position(slot, eph, toe, t - 0.5),
                                slot_position(slot, eph, toe, t + 0.5));
    for (std::size_t j = 0; j < 3; ++j) out.position[j] += d[j];
  }
  return true;
}

// Returns null for a GPS number that is not simulated. Otherwise the pointer belongs to this
// object and must not outlive it.
const Ephemeris* Simulation::ephemeris_for(int prn, double t, double* toe_run) const {
  const int slot = slot_of(prn);
  if (slot < 0) return nullptr;
  return &slot_ephemeris(slot, t, toe_run);
}

// Takes the record with the nearest reference time, so the change falls halfway: with times 7200
// and 14400, t = 12000 gives 0.67 and selects 14400. The slot must not be a GLONASS one, whose
// list is empty.
const Ephemeris& Simulation::slot_ephemeris(int slot, double t, double* toe_run) const {
  const auto i = static_cast<std::size_t>(slot);
  const auto& list = ephemerides_[i];
  long k = std::lround((t - first_toes_[i]) / spacings_[i]);
  k = std::clamp(k, 0L, static_cast<long>(list.size()) - 1);
  if (toe_run) *toe_run = first_toes_[i] + static_cast<double>(k) * spacings_[i];
  return list[static_cast<std::size_t>(k)];
}

std::vector<int> Simulation::visible_candidates(double tag) const {
  std::vector<int> slots;
  for (std::size_t i = 0; i < sats_.size(); ++i) {
    // 0.075 s is a nominal travel time, close enough for a choice with a margin of over a degree.
    // Each receiver applies the real cut-off itself in observe.
    const auto st = slot_state(static_cast<int>(i), tag - 0.075, nullptr, nullptr);
    std::array<double, 3> los{};
    for (std::size_t j = 0; j < 3; ++j) los[j] = st.position[j] - base_ecef_[j];
    double az = 0.0, el = 0.0;
    azimuth_elevation(base_geodetic_, los, az, el);
    if (el > scenario_.cutoff_deg * DEG - candidate_margin_) slots.push_back(static_cast<int>(i));
  }
  return slots;
}

// A loss covers its start but not its end, and a length of zero or less runs to the end of the
// data. Entries still at prn 0 match no satellite until run() has filled them in.
bool Simulation::l2_lost(int prn, double tag) {
  const double t = tag - start_run_;
  for (auto& loss : l2_losses_) {
    const bool after_start = t >= loss.start_s - TIME_EPS;
    const bool before_end = loss.length_s <= 0.0 || t < loss.start_s + loss.length_s - TIME_EPS;
    if (after_start && before_end && loss.prn == prn) return true;
  }
  return false;
}

// Computes one receiver's epoch from the shared candidates. It changes state, drawing noise and
// opening or closing arcs, so it has to be called once per epoch and in time order for a receiver.
void Simulation::observe(ReceiverState& state, int receiver, double tag,
                         const std::vector<int>& candidates, SimEpoch& epoch) {
  epoch.receiver = receiver;
  epoch.tag = tag;
  epoch.receiver_clock = receiver_clock(receiver, tag);
  // The time tag is the receiver clock's reading; the signal really arrived
  // at the GPS time tag - clock offset.
  epoch.reception = tag - epoch.receiver_clock;
  // The rover is placed at the true reception time, not at the tag. At 30 m/s a clock offset of
  // 0.5 ms moves it by 15 mm, which carrier phase would show.
  epoch.position = receiver == ROVER ? rover_position(epoch.reception) : base_ecef_;
  const auto geodetic = receiver == ROVER ? geodetic_of(epoch.position) : base_geodetic_;
  epoch.sats.clear();
  const double c = SPEED_OF_LIGHT;
  int reception_week = 0;
  // This conversion brings the time back within one week when the run crosses a week boundary. The
  // week number it returns is not used.
  const double reception_sow =
      time_to_gps_week(time_from_gps_week(week0_, epoch.reception), reception_week);

  std::vector<bool> seen(sats_.size(), false);
  for (int slot : candidates) {
    const auto& sat = sats_[static_cast<std::size_t>(slot)];
    // While the satellite is tracked, the arc also supplies the last epoch's travel time as the
    // first guess.
    Arc& arc = state.arcs[static_cast<std::size_t>(slot)];
    // Light time: the satellite position at transmission time tr - tau,
    // rotated by the earth's turn during the travel into the frame of the
    // reception time; iterate tau = range / c.
    double tau = arc.tracking ? arc.tau : 0.075;
    SatelliteState st;
    std::array<double, 3> rotated{};
    double range = 0.0;
    double toe = 0.0;
    const Ephemeris* eph = nullptr;
    for (int step = 0; step < LIGHT_TIME_STEPS; ++step) {
      const double t_tx = epoch.reception - tau;
      // The record is chosen anew in each step by transmission time, so near a change of ephemeris
      // it is the signal's departure that decides.
      st = slot_state(slot, t_tx, &eph, &toe);
      if (scenario_.orbit_error_m > 0.0) {
        const auto d = orbit_offset(slot, st.position, slot_position(slot, eph, toe, t_tx - 0.5),
                                    slot_position(slot, eph, toe, t_tx + 0.5));
        for (std::size_t j = 0; j < 3; ++j) st.position[j] += d[j];
      }
      // During 0.075 s the earth turns by about 5.5e-6 rad, which shifts a satellite at 26560 km
      // by up to some 145 m, so leaving out this rotation would spoil the ranges.
      const double angle = GPS_EARTH_RATE * tau;
      const double ca = std::cos(angle), sa = std::sin(angle);
      rotated = {ca * st.position[0] + sa * st.position[1],
                 -sa * st.position[0] + ca * st.position[1], st.position[2]};
      const double dx = rotated[0] - epoch.position[0];
      const double dy = rotated[1] - epoch.position[1];
      const double dz = rotated[2] - epoch.position[2];
      range = std::sqrt(dx * dx + dy * dy + dz * dz);
      const double next = range / c;
      const bool settled = std::fabs(next - tau) < LIGHT_TIME_TOLERANCE;
      // Leaves before tau is replaced, so the state, the rotated position and the range all belong
      // to the tau that later gives transmit_time.
      if (settled) break;
      tau = next;
    }
    std::array<double, 3> los{};
    for (std::size_t j = 0; j < 3; ++j) los[j] = rotated[j] - epoch.position[j];
    SimObservation o;
    azimuth_elevation(geodetic, los, o.azimuth, o.elevation);
    // Skipping here draws no random numbers and leaves seen false, so the satellite's arc ends
    // below and a later rise starts a new one.
    if (o.elevation < scenario_.cutoff_deg * DEG) continue;
    seen[static_cast<std::size_t>(slot)] = true;

    o.system = sat.system;
    o.prn = sat.prn;
    o.slot = slot;
    o.channel =
        glonass_index_[static_cast<std::size_t>(slot)] >= 0
            ? glonass_[static_cast<std::size_t>(glonass_index_[static_cast<std::size_t>(slot)])]
                  .design.channel
            : 0;
    o.transmit_time = epoch.reception - tau;
    // This is the position in the earth-fixed frame of transmission time, before the rotation. Its
    // plain distance to the receiver therefore differs from range.
    o.satellite_position = st.position;
    o.range = range;
    o.satellite_clock = st.clock;
    // Without a Keplerian ephemeris, as for GLONASS, the group delay is zero.
    o.group_delay = eph != nullptr ? eph->group_delay : 0.0;
    o.iono_l1 = scenario_.iono_scale * klobuchar_delay(SIM_IONO_PARAMS, geodetic[0], geodetic[1],
                                                       o.azimuth, o.elevation, reception_sow);
    o.tropo = saastamoinen_delay(geodetic[0], geodetic[2], o.elevation);

    // Arcs: a satellite newly tracked starts with fresh integer ambiguities.
    const bool l2 = sat.system != GnssSystem::Gps || !l2_lost(sat.prn, tag);
    if (!arc.tracking) {
      // Puts the arc back to the state run() gives it at the start, so no indicator owed by an
      // earlier arc is carried over.
      arc = Arc{};
      arc.tracking = true;
      arc.ambiguity = {state.noise.integer(-MAX_AMBIGUITY, MAX_AMBIGUITY),
                       state.noise.integer(-MAX_AMBIGUITY, MAX_AMBIGUITY)};
      // Set here so that a new arc does not also count as an L2 reacquisition just below.
      arc.l2_tracking = l2;
    }
    if (l2 && !arc.l2_tracking) {  // L2 reacquired: new arc on L2
      arc.ambiguity[1] = state.noise.integer(-MAX_AMBIGUITY, MAX_AMBIGUITY);
      // Only noted here. apply_slips puts it on an observation, and since run() skips that call in
      // a data gap, the indicator waits for the first recorded epoch.
      arc.pending_lli[1] = 1;
    }
    arc.l2_tracking = l2;
    arc.tau = tau;
    o.has_l2 = l2;

    const double scale = noise_scale(o.elevation);
    const double code_sigma = scenario_.code_noise_m * scale;
    const double phase_sigma = scenario_.phase_noise_m * scale;
    // Noise is drawn on both frequencies even while L2 is lost, so a loss does not shift the
    // random numbers of the satellites after it. Changing the order of these lines changes the
    // data of every seed.
    o.code_noise = {code_sigma * state.noise.gaussian(), code_sigma * state.noise.gaussian()};
    o.p1_noise = code_sigma * state.noise.gaussian();
    o.phase_noise = {phase_sigma * state.noise.gaussian(), phase_sigma * state.noise.gaussian()};

    // A receiver clock that runs ahead lengthens the pseudorange and a satellite clock that runs
    // ahead shortens it, each by about 300 m per microsecond.
    const double common = range + c * (epoch.receiver_clock - o.satellite_clock) + o.tropo;
    // GPS: delay factors 1 and (77/60)^2, ionosphere factors the same,
    // wavelengths of L1 and L2.
    const Signals& sig = signals_[static_cast<std::size_t>(slot)];
    const double delay_unit = c * o.group_delay;
    const double delay1 = sig.delay[0] * delay_unit;
    const double delay2 = sig.delay[1] * delay_unit;
    const double iono1 = sig.iono[0] * o.iono_l1;
    const double iono2 = sig.iono[1] * o.iono_l1;
    // The ionosphere delays the code and advances the phase by the same amount, so the iono terms
    // are added here and subtracted in the phases below. The other terms have the same sign in
    // both.
    o.code[0] = common + delay1 + iono1 + o.code_noise[0];
    o.p1 = common + delay1 + iono1 + o.p1_noise;
    o.code[1] = common + delay2 + iono2 + o.code_noise[1];
    o.ambiguity = arc.ambiguity;
    o.phase[0] = (common + delay1 - iono1 + o.phase_noise[0]) / sig.wavelength[0] +
                 static_cast<double>(arc.ambiguity[0]);
    // The L2 values are filled in even when L2 is lost, so users of the observation have to check
    // has_l2 first.
    o.phase[1] = (common + delay2 - iono2 + o.phase_noise[1]) / sig.wavelength[1] +
                 static_cast<double>(arc.ambiguity[1]);
    o.strength = {strength_digit(o.elevation), std::max(1, strength_digit(o.elevation) - 1)};
    epoch.sats.push_back(o);
  }
  // Satellites not seen this epoch end their arcs.
  for (std::size_t i = 0; i < sats_.size(); ++i)
    if (!seen[i]) state.arcs[i].tracking = false;
  std::sort(epoch.sats.begin(), epoch.sats.end(),
            [](const SimObservation& a, const SimObservation& b) {
              if (a.system != b.system) return a.system < b.system;
              return a.prn < b.prn;
            });
}

// Ranks the satellites of the epoch by elevation, highest first, and returns the one at rank pick.
// A negative pick gives the highest and one too large the lowest: of five satellites, 7 gives the
// fifth. The pointer refers into epoch.sats and lasts only while that vector is unchanged.
const SimObservation* Simulation::pick_satellite(const SimEpoch& epoch, int pick,
                                                 bool gps_only) const {
  std::vector<const SimObservation*> by_elevation;
  for (const auto& o : epoch.sats) {
    const bool gps = o.system == GnssSystem::Gps;
    // GPS candidates must be healthy and within PRN 1 to 32, so the added satellite is passed
    // over. Other systems qualify unless gps_only is set.
    if (gps ? (o.prn >= 1 && o.prn <= 32 && o.prn != unhealthy_prn_) : !gps_only)
      by_elevation.push_back(&o);
  }
  if (by_elevation.empty()) return nullptr;
  std::sort(by_elevation.begin(), by_elevation.end(),
            [](const SimObservation* a, const SimObservation* b) {
              if (a->elevation != b->elevation) return a->elevation > b->elevation;
              if (a->system != b->system) return a->system < b->system;
              return a->prn < b->prn;
            });
  const std::size_t k =
      std::min(static_cast<std::size_t>(std::max(pick, 0)), by_elevation.size() - 1);
  return by_elevation[k];
}

// Runs after observe on the same epoch. Events that are due are applied and removed; those whose
// satellite is not tracked stay pending and are tried again at the next recorded epoch.
void Simulation::apply_slips(ReceiverState& state, int receiver, SimEpoch& epoch) {
  const double t = epoch.tag - start_run_;
  auto& pending = state.pending_slips;
  for (auto it = pending.begin(); it != pending.end();) {
    if (it->time_s > t + TIME_EPS || epoch.sats.empty()) {
      ++it;
      continue;
    }
    int slot = -1;
    if (it->prn != 0) {
      slot = slot_of(it->prn);
    } else if (const SimObservation* picked = pick_satellite(epoch, it->pick, false)) {
      slot = picked->slot;
    }
    if (slot < 0) {  // nothing suitable tracked now: try the next epoch
      ++it;
      continue;
    }
    auto found = std::find_if(epoch.sats.begin(), epoch.sats.end(),
                              [slot](const SimObservation& o) { return o.slot == slot; });
    if (found == epoch.sats.end()) {  // not tracked now: wait for it
      ++it;
      continue;
    }
    Arc& arc = state.arcs[static_cast<std::size_t>(slot)];
    // The arc carries the slip into later epochs, but this epoch's phases were computed before it,
    // so the same cycles are added to them below. Leaving out either half would delay the slip or
    // undo it at the next epoch.
    arc.ambiguity[0] += it->cycles_l1;
    arc.ambiguity[1] += it->cycles_l2;
    found->ambiguity = arc.ambiguity;
    found->phase[0] += it->cycles_l1;
    found->phase[1] += it->cycles_l2;
    if (it->loss_of_lock) {
      // An event with no cycles on either frequency still marks L1, so a scenario can set the
      // indicator without a jump. The L2 bit needs both an L2 slip and L2 data.
      if (it->cycles_l1 != 0 || it->cycles_l2 == 0) found->lli[0] |= 1;
      if (it->cycles_l2 != 0 && found->has_l2) found->lli[1] |= 1;
    }
    char text[200];
    std::snprintf(text, sizeof text, "cycle slip %s %c%02d at %s: L1 %+d L2 %+d cycles, %s",
                  receiver == ROVER ? "rover" : "base", system_letter(found->system), found->prn,
                  epoch_text(epoch.tag).c_str(), it->cycles_l1, it->cycles_l2,
                  it->loss_of_lock ? "loss-of-lock bit set" : "loss-of-lock bit NOT set");
    events_.push_back(text);
    it = pending.erase(it);
  }
  // Indicators owed from earlier events (L2 reacquisition).
  for (auto& o : epoch.sats) {
    Arc& arc = state.arcs[static_cast<std::size_t>(o.slot)];
    for (std::size_t f = 0; f < 2; ++f) {
      // An L2 indicator stays owed until an epoch that has L2 data, so it is not lost on one
      // without.
      if (arc.pending_lli[f] && (f == 0 || o.has_l2)) {
        o.lli[f] |= 1;
        arc.pending_lli[f] = 0;
      }
    }
  }
}

void Simulation::run(const std::function<void(const SimEpoch&, const SimEpoch&)>& sink) {
  // Independent noise streams per receiver, and one for random faults, all
  // derived from the seed.
  std::uint64_t mix = seed_;
  // Each call advances mix, so the order of the three calls decides which seed goes where.
  // Swapping them would change the data of every seed.
  const std::uint64_t rover_seed = splitmix64(mix);
  const std::uint64_t base_seed = splitmix64(mix);
  const std::uint64_t fault_seed = splitmix64(mix);
  ReceiverState rover(rover_seed), base(base_seed);
  rover.arcs.assign(sats_.size(), Arc{});
  base.arcs.assign(sats_.size(), Arc{});
  for (const auto& s : scenario_.slips)
    (s.receiver == BASE ? base : rover).pending_slips.push_back(s);
  if (scenario_.random_slips > 0) {
    Random faults(fault_seed);
    const double span = scenario_.duration_s;
    for (int i = 0; i < scenario_.random_slips; ++i) {
      SlipEvent s;
      s.receiver = ROVER;
      s.prn = 0;
      s.pick = static_cast<int>(faults.integer(0, 5));
      // Rounds down to an epoch within the middle four fifths of the run: with 3600 s at 30 s, a
      // draw of 0.502 gives 1807.2, which is 60.24 intervals and so 1800 s.
      s.time_s =
          std::floor(faults.uniform(0.1, 0.9) * span / scenario_.interval_s) * scenario_.interval_s;
      const int magnitude = static_cast<int>(faults.integer(1, 20));
      s.cycles_l1 = faults.uniform() < 0.5 ? -magnitude : magnitude;
      s.cycles_l2 = faults.uniform() < 0.3 ? 0 : static_cast<int>(faults.integer(-15, 15));
      // Every second random slip carries no loss-of-lock bit, so the data hold both announced and
      // silent ones.
      s.loss_of_lock = (i % 2) == 0;
      rover.pending_slips.push_back(s);
    }
  }
  for (auto* r : {&rover, &base})
    std::stable_sort(r->pending_slips.begin(), r->pending_slips.end(),
                     [](const SlipEvent& a, const SlipEvent& b) { return a.time_s < b.time_s; });

  SimEpoch rover_epoch, base_epoch;
  for (int k = 0; k < epoch_count_; ++k) {
    const double tag = epoch_tag(k);
    const auto candidates = visible_candidates(tag);
    // Automatic L2-loss choices are made at the base when they begin.
    for (auto& loss : l2_losses_) {
      // Handles automatic losses that have begun but have no satellite yet. This has to come
      // before the observations below, so that the loss already takes effect in this epoch.
      if (loss.prn != 0 || tag - start_run_ < loss.start_s - TIME_EPS) continue;
      SimEpoch probe;
      // Only the elevations of the probe matter. A throwaway receiver with its own noise keeps the
      // random streams and arcs of the real ones untouched.
      ReceiverState scratch(0);
      scratch.arcs.assign(sats_.size(), Arc{});
      observe(scratch, BASE, tag, candidates, probe);
      const SimObservation* picked = pick_satellite(probe, loss.pick, true);
      // If no satellite qualifies, the choice is tried again at the next epoch.
      if (picked == nullptr) continue;
      loss.prn = picked->prn;
      char text[200];
      std::snprintf(text, sizeof text, "L2 (L2 phase and P2) of G%02d lost from %s %s", loss.prn,
                    epoch_text(tag).c_str(),
                    loss.length_s > 0.0
                        ? ("for " + std::to_string(static_cast<int>(loss.length_s)) + " s").c_str()
                        : "to the end");
      events_.push_back(text);
    }
    // Both receivers are observed during data gaps too, so arcs, ambiguities and noise draws go on
    // as if the data had merely not been stored.
    observe(rover, ROVER, tag, candidates, rover_epoch);
    observe(base, BASE, tag, candidates, base_epoch);
    rover_epoch.recorded = !in_gap(ROVER, tag);
    base_epoch.recorded = !in_gap(BASE, tag);
    // Slips due within a gap stay pending and show up at the first recorded epoch after it.
    if (rover_epoch.recorded) apply_slips(rover, ROVER, rover_epoch);
    if (base_epoch.recorded) apply_slips(base, BASE, base_epoch);
    // Called for every epoch, gaps included, so the callback has to look at recorded. Both epochs
    // are buffers that the next round overwrites, and what is to be kept must be copied.
    sink(rover_epoch, base_epoch);
  }
}

}  // namespace kinepost::sim
