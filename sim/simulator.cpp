// Scenario presets and the writing of one simulation's four files: the
// rover and base observation files, the navigation file (RINEX 2.11 or
// 3.04) and the truth file in the solution-file layout.
#include "sim/simulator.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/geodesy.hpp"
#include "common/gtime.hpp"
#include "sim/generator.hpp"
#include "sim/rinex3_mixed_nav.hpp"
#include "sim/rinex3_writer.hpp"
#include "sim/rinex_writer.hpp"
#include "sim/systems.hpp"

namespace kinepost::sim {
namespace {

// Turns a scenario, named or filled in by the caller, into four files on disk. A preset starts
// from a default Scenario; simulate checks it, creates the directory, opens all outputs and only
// then runs the Simulation. The navigation file and both observation headers are written before
// the run, while epoch data pass through text buffers filled in the run callback. The truth file
// comes last, because its header needs the first and last reception times. One ok flag collects
// the write errors, and the caller's file names are set only on success.
struct Preset {
  const char* name;
  const char* description;
  // Gets a default constructed Scenario from preset_scenario, so a preset sets only the fields
  // that differ from the defaults.
  void (*fill)(Scenario&);
};

void short_static(Scenario& s) {
  s.name = "short-static";
  s.duration_s = 3600.0;
  s.interval_s = 30.0;
  s.trajectory = Trajectory::Static;
  s.rover_offset_enu = {800.0, 600.0, 3.0};
}

// One lap is 2 * 300 + 2 * pi * 60 = 977 m, which takes about 122 s at 8 m/s, so the 600 s run
// covers nearly five laps.
void short_kinematic(Scenario& s) {
  s.name = "short-kinematic";
  s.duration_s = 600.0;
  s.interval_s = 1.0;
  s.trajectory = Trajectory::Drive;
  // A closed 977 m stadium track centred 1 km from the base.
  s.rover_offset_enu = {800.0, 600.0, 3.0};
  s.straight_m = 300.0;
  s.radius_m = 60.0;
  s.speed_mps = 8.0;
}

// Starts from short_kinematic, which must come first because it also sets the name that is
// replaced here. The events lie between 120 s and 420 s, inside the 600 s run; a shorter duration
// there could push them past the end.
void slips(Scenario& s) {
  short_kinematic(s);
  s.name = "slips";
  // With the loss-of-lock bit, on both frequencies.
  s.slips.push_back({ROVER, 0, 1, 120.0, 7, 5, true});
  // Without it (a slip the receiver did not notice), L1 only and small.
  s.slips.push_back({ROVER, 0, 2, 240.0, 1, 0, false});
  // Without it, both frequencies.
  s.slips.push_back({ROVER, 0, 0, 420.0, -3, -3, false});
  // On the base, with the bit.
  s.slips.push_back({BASE, 0, 3, 330.0, 12, -9, true});
  s.gaps.push_back({ROVER, 300.0, 20.0});
  s.l2_losses.push_back({0, 4, 180.0, 0.0});
  s.unhealthy_prn = 0;
  s.extra_prn = 33;
}

// Gives 86400 epochs per receiver, the case for which simulate writes its observation text in
// pieces instead of holding it all.
void day_1hz(Scenario& s) {
  s.name = "day-1hz";
  s.duration_s = 86400.0;
  s.interval_s = 1.0;
  s.trajectory = Trajectory::Static;
  s.rover_offset_enu = {800.0, 600.0, 3.0};
}

// The table order is the order scenario_names returns. A new preset needs just a fill function and
// a row here, since the lookups all walk this table.
constexpr Preset PRESETS[] = {
    {"short-static", "1 km static baseline, 1 h at 30 s", short_static},
    {"short-kinematic", "1 km closed drive (977 m lap at 8 m/s) 1 km from the base, 10 min at 1 s",
     short_kinematic},
    {"slips",
     "short-kinematic with cycle slips (with and without the loss-of-lock bit), a 20 s "
     "rover gap, a satellite losing L2, an unhealthy satellite and PRN 33",
     slips},
    {"day-1hz", "1 km static baseline, 24 h at 1 s (benchmarks)", day_1hz},
};

// "yyyymmdd hhmmss UTC" of the scenario start, for the PGM / RUN BY / DATE
// lines: the start, not the wall clock, so that the files are reproducible.
std::string program_date(const Scenario& s) {
  char text[40];
  // The casts drop a fraction of a second: a start at 2024-03-05 07:08:09.5 gives "20240305 070809
  // UTC".
  std::snprintf(text, sizeof text, "%04d%02d%02d %02d%02d%02d UTC", static_cast<int>(s.start[0]),
                static_cast<int>(s.start[1]), static_cast<int>(s.start[2]),
                static_cast<int>(s.start[3]), static_cast<int>(s.start[4]),
                static_cast<int>(s.start[5]));
  return text;
}

// Run seconds count from the start of GPS week week0, not from the start of the run, so callers
// pass sim.start_week() with an epoch tag.
std::array<double, 6> calendar_of(int week0, double run_seconds) {
  CalendarEpoch c{};
  time_to_calendar(time_from_gps_week(week0, run_seconds), c);
  return {c[0], c[1], c[2], c[3], c[4], c[5]};
}

// Last recorded epoch tag of a receiver (run seconds); the first epoch when
// every epoch lies in a gap.
double last_recorded_tag(const Simulation& sim, int receiver) {
  // Walks back from the end and stops at the first epoch outside a gap. It asks the gap list and
  // not the results, because the headers that need this value are written before the simulation
  // runs.
  for (int k = sim.epoch_count() - 1; k >= 0; --k)
    if (!sim.in_gap(receiver, sim.epoch_tag(k))) return sim.epoch_tag(k);
  return sim.epoch_tag(0);
}

// Mirror of last_recorded_tag for the first epoch in the header: with a gap over the first 20 s of
// a 1 s run, the tag is that of the first epoch after the gap.
double first_recorded_tag(const Simulation& sim, int receiver) {
  for (int k = 0; k < sim.epoch_count(); ++k)
    if (!sim.in_gap(receiver, sim.epoch_tag(k))) return sim.epoch_tag(k);
  return sim.epoch_tag(0);
}

// Closes the files when simulate returns early. The result of fclose is dropped here, so the
// normal path releases each handle and closes it itself to see late write errors.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Writes text to the file; false on a write error.
bool put(std::FILE* f, const std::string& text) {
  // Empty text counts as success, since zero bytes are asked for and zero written; the final flush
  // in simulate relies on this when a buffer has just been emptied.
  return std::fwrite(text.data(), 1, text.size(), f) == text.size();
}

// The order must match the order in which sat_record pushes its values, as the writers pair codes
// and values by position alone. The RINEX 3 translation replaces each code in place and so keeps
// the order. Mixed files take their codes from system_observation_codes instead.
std::vector<std::string> observation_codes(const Scenario& s) {
  std::vector<std::string> codes = {"C1", "P2", "L1", "L2"};
  if (s.write_p1) codes = {"C1", "P1", "P2", "L1", "L2"};
  if (s.rinex_version == 3) {
    for (auto& code : codes) code = rinex3_gps_code(code);
  }
  return codes;
}

// The data record of one satellite in the column order of the codes.
SatRecord sat_record(const SimObservation& o, bool with_p1) {
  SatRecord r;
  r.system = system_letter(o.system);
  r.prn = o.prn;
  // Only GPS records carry the P1 column, so with write_p1 on, a GPS record has five values and
  // one of another system has four.
  with_p1 = with_p1 && o.system == GnssSystem::Gps;
  const auto code = [&](double v, int strength, bool present) {
    ObsValue x;
    x.value = v;
    x.strength = strength;
    x.present = present;
    return x;
  };
  r.values.push_back(code(o.code[0], o.strength[0], true));
  if (with_p1) r.values.push_back(code(o.p1, o.strength[0], true));
  // A lost L2 is still pushed, marked absent, so that it prints as blanks and the phases after it
  // stay in their columns.
  r.values.push_back(code(o.code[1], o.strength[1], o.has_l2));
  ObsValue l1 = code(o.phase[0], o.strength[0], true);
  // The loss-of-lock digits go on the phases alone; the code values keep the default 0, which
  // prints as a blank.
  l1.lli = o.lli[0];
  ObsValue l2 = code(o.phase[1], o.strength[1], o.has_l2);
  l2.lli = o.lli[1];
  r.values.push_back(l1);
  r.values.push_back(l2);
  return r;
}

// Builds the comment block that precedes the truth lines. The reception times are run seconds
// known only after the simulation, so simulate calls this last.
std::string truth_header(const Simulation& sim, std::uint64_t seed, const SimFiles& files,
                         double first_reception, double last_reception) {
  const Scenario& s = sim.scenario();
  std::string out;
  char line[400];
  out += "% program   : kinepost-sim (simulated truth: rover antenna position)\n";
  // Bare file names: the four files sit side by side, and the truth file
  // stays byte-identical whichever folder it is written to.
  const auto name = [](const std::string& path) {
    return std::filesystem::path(path).filename().string();
  };
  std::snprintf(line, sizeof line, "%% inputs    : %s %s %s\n", name(files.rover_obs).c_str(),
                name(files.navigation).c_str(), name(files.base_obs).c_str());
  out += line;
  // Run seconds may pass the end of the start week; going through GnssTime carries them into the
  // next one. With start week 2300, a run time of 604830 s prints as week 2301 and 30.0 s.
  const auto time_line = [&](const char* label, double run) {
    const GnssTime t = time_from_gps_week(sim.start_week(), run);
    int week = 0;
    const double sow = time_to_gps_week(t, week);
    std::snprintf(line, sizeof line, "%% %s : %s GPST (gpsweek%04d %7.1fs)\n", label,
                  format_time_text(t, 1).c_str(), week, sow);
    out += line;
  };
  time_line("obs start", first_reception);
  time_line("obs end  ", last_reception);
  std::snprintf(line, sizeof line, "%% scenario  : %s, seed %llu\n", s.name.c_str(),
                static_cast<unsigned long long>(seed));
  out += line;
  const auto& b = sim.base_position();
  double g[3];
  // Gives latitude and longitude in radians and the height in metres, hence the conversion of the
  // first two only.
  ecef_to_geodetic(b.data(), g);
  std::snprintf(line, sizeof line, "%% ref pos   :%13.9f %14.9f %10.4f\n", g[0] * RAD_TO_DEG,
                g[1] * RAD_TO_DEG, g[2]);
  out += line;
  for (const auto& e : sim.events()) out += "% event     : " + e + "\n";
  out += "%\n";
  out +=
      "% (time=GPST seconds of week of the true reception instant, lat/lon/height=WGS84/"
      "ellipsoidal,Q=0:truth,ns=# of sats the rover tracks,sd=0)\n";
  // The percent sign, two blanks and the nine-character "time" field make 12 characters, the same
  // as "%11.3f " in the data lines, so the column titles stand over their values. Change the
  // widths in both places together.
  std::snprintf(line, sizeof line, "%%  %-*s%14s %14s %10s %3s %3s %8s %8s %8s\n", 9, "time",
                "latitude(deg)", "longitude(deg)", "hight(m)", "Q", "ns", "sdn(m)", "sde(m)",
                "sdu(m)");
  out += line;
  return out;
}

}  // namespace

std::vector<std::string> scenario_names() {
  std::vector<std::string> names;
  for (const auto& p : PRESETS) names.emplace_back(p.name);
  return names;
}

// Returns an empty string for an unknown name.
std::string scenario_description(const std::string& name) {
  for (const auto& p : PRESETS)
    if (name == p.name) return p.description;
  return {};
}

int preset_scenario(const std::string& name, Scenario& scenario) {
  for (const auto& p : PRESETS) {
    if (name == p.name) {
      // Filled in a fresh object and copied only on a match, so fields the caller set earlier do
      // not leak into the preset, and an unknown name leaves the caller's scenario untouched.
      Scenario s;
      p.fill(s);
      scenario = s;
      return 0;
    }
  }
  return -1;
}

// Returns the first problem found, or an empty string when the scenario can be run. Simulate calls
// it before touching the disk.
std::string validate_scenario(const Scenario& s) {
  // Needed beside the range tests, because a comparison with NaN is false and a test such as v <=
  // 0 would let it through.
  const auto finite = [](double v) { return std::isfinite(v); };
  if (!finite(s.interval_s) || s.interval_s <= 0.0) return "interval must be positive";
  if (s.interval_s < 0.05) return "interval must be at least 0.05 s";
  if (!finite(s.duration_s) || s.duration_s <= 0.0) return "duration must be positive";
  if (s.duration_s > 7.0 * 86400.0) return "duration must not exceed 7 days";
  // Tighter than the two limits above taken together: 7 days at 0.05 s would be 12,096,000 epochs
  // and is refused, while 7 days at 0.1 s gives 6,048,000 and passes.
  if (s.duration_s / s.interval_s > 1.0e7) return "too many epochs (duration / interval > 1e7)";
  if (!finite(s.cutoff_deg) || s.cutoff_deg < 0.0 || s.cutoff_deg >= 90.0)
    return "cut-off must be in 0-90 degrees";
  if (!finite(s.base_llh[0]) || std::fabs(s.base_llh[0]) > 89.0)
    return "base latitude must be within +-89 degrees";
  if (!finite(s.base_llh[1]) || std::fabs(s.base_llh[1]) > 360.0)
    return "base longitude out of range";
  if (!finite(s.base_llh[2]) || s.base_llh[2] < -400.0 || s.base_llh[2] > 8000.0)
    return "base height must be in -400..8000 m";
  for (double v : s.rover_offset_enu)
    if (!finite(v) || std::fabs(v) > 1.0e6) return "rover offset must be within 1000 km";
  // A static run skips these checks, so track fields left at odd values do not block it.
  if (s.trajectory != Trajectory::Static) {
    if (!finite(s.speed_mps) || s.speed_mps < 0.0 || s.speed_mps > 300.0)
      return "speed must be in 0-300 m/s";
    if (!finite(s.radius_m) || s.radius_m <= 0.0 || s.radius_m > 1.0e5)
      return "radius must be in 0-100000 m";
    if (!finite(s.straight_m) || s.straight_m < 0.0 || s.straight_m > 1.0e5)
      return "straight length must be in 0-100000 m";
    if (!finite(s.height_wave_m) || std::fabs(s.height_wave_m) > 1000.0)
      return "height wave must be within 1000 m";
  }
  if (!finite(s.code_noise_m) || s.code_noise_m < 0.0 || s.code_noise_m > 100.0)
    return "code noise must be in 0-100 m";
  if (!finite(s.phase_noise_m) || s.phase_noise_m < 0.0 || s.phase_noise_m > 0.1)
    return "phase noise must be in 0-0.1 m";
  if (!finite(s.iono_scale) || s.iono_scale < 0.0 || s.iono_scale > 10.0)
    return "ionosphere scale must be in 0-10";
  if (!finite(s.orbit_error_m) || s.orbit_error_m < 0.0 || s.orbit_error_m > 100.0)
    return "orbit error must be in 0-100 m";
  for (double v : {s.rover_clock_offset_s, s.base_clock_offset_s})
    if (!finite(v) || std::fabs(v) >= 1e-3) return "receiver clock offsets must be below 1 ms";
  for (double v : {s.rover_clock_drift, s.base_clock_drift})
    if (!finite(v) || std::fabs(v) > 1e-5) return "receiver clock drifts must be within 1e-5 s/s";
  // The drift is linear, so testing the end of the run, with the start tested above, covers all
  // the time between. From zero offset, a drift of 1e-8 over 86400 s gives 0.86 ms and passes,
  // while 1e-7 gives 8.6 ms and fails.
  if (!s.clock_jumps &&
      std::fabs(s.rover_clock_offset_s + s.rover_clock_drift * s.duration_s) >= 1e-3)
    return "the rover clock would drift beyond 1 ms: lower the drift or enable clock jumps";
  // Tested even when clock_jumps is set, because that option lifts the limit for the rover only.
  if (std::fabs(s.base_clock_offset_s + s.base_clock_drift * s.duration_s) >= 1e-3)
    return "the base clock would drift beyond 1 ms: lower its drift";
  // RINEX 2 writes two-digit years, read back as 1980-2079.
  if (s.start[0] < 1980 || s.start[0] > 2079) return "start year must be in 1980-2079";
  if (s.start[1] < 1 || s.start[1] > 12 || s.start[2] < 1 || s.start[2] > 31 || s.start[3] < 0 ||
      s.start[3] > 23 || s.start[4] < 0 || s.start[4] > 59 || s.start[5] < 0 || s.start[5] >= 60)
    return "start time out of range";
  {
    // The year test above looks at the start alone. This block also refuses 1 to 5 January 1980,
    // and a run that starts in 2079 but ends at or after midnight of 1 January 2080.
    const CalendarEpoch first_outside{2080, 1, 1, 0, 0, 0};
    const GnssTime begin = time_from_calendar(s.start);
    if (time_diff_seconds(begin, time_from_calendar(gps_time_origin())) < 0.0)
      return "start must not be before the GPS time origin 1980-01-06";
    if (time_diff_seconds(time_add_seconds(begin, s.duration_s),
                          time_from_calendar(first_outside)) >= 0.0)
      return "the run must end before 2080 (two-digit RINEX years end in 2079)";
  }
  if (s.random_slips < 0 || s.random_slips > 10000) return "slip count must be in 0-10000";
  for (const auto& e : s.slips) {
    if (e.receiver != ROVER && e.receiver != BASE) return "slip receiver must be rover or base";
    if (e.prn < 0 || e.prn > 99) return "slip PRN must be 0 (automatic) or 1-99";
    // Only has to be finite: a slip time outside the run is accepted.
    if (!finite(e.time_s)) return "slip time must be finite";
  }
  for (const auto& g : s.gaps) {
    if (g.receiver != ROVER && g.receiver != BASE) return "gap receiver must be rover or base";
    if (!finite(g.start_s) || !finite(g.length_s) || g.length_s < 0.0) return "gap times invalid";
  }
  for (const auto& l : s.l2_losses)
    if (l.prn < 0 || l.prn > 99 || !finite(l.start_s) || !finite(l.length_s))
      return "L2 loss invalid";
  if (s.unhealthy_prn < -1 || s.unhealthy_prn > 99) return "unhealthy PRN must be -1, 0 or 1-99";
  // Starts at 33 so that the extra satellite cannot share a PRN with GPS satellites 1-32; simulate
  // leaves such a PRN out of the satellite count in the truth file.
  if (s.extra_prn != 0 && (s.extra_prn < 33 || s.extra_prn > 99))
    return "extra PRN must be 0 or 33-99";
  if (s.rinex_version != 2 && s.rinex_version != 3) return "RINEX version must be 2 or 3";
  if (s.systems.empty() || s.systems.size() > static_cast<std::size_t>(GNSS_SYSTEM_COUNT))
    return "the system list must name 1-5 systems";
  for (std::size_t i = 0; i < s.systems.size(); ++i) {
    if (static_cast<int>(s.systems[i]) >= GNSS_SYSTEM_COUNT) return "unknown system";
    // Compares each entry with those before it, so a repeat is caught at its second appearance.
    for (std::size_t j = 0; j < i; ++j)
      if (s.systems[j] == s.systems[i]) return "a system is listed twice";
  }
  const bool gps_only = s.systems.size() == 1 && s.systems[0] == GnssSystem::Gps;
  if (!gps_only && s.rinex_version != 3) return "systems other than GPS need RINEX 3 output";
  for (const GnssSystem system : s.systems)
    if (system == GnssSystem::BeiDou && s.start[0] < 2006)
      return "BeiDou time starts in 2006: start the run in 2006 or later";
  return {};
}

// Returns 0 on success, or -1 with a message in error and files left as it was. A failure after
// the files are opened leaves them on disk, possibly incomplete.
int simulate(const Scenario& scenario, const std::string& out_dir, std::uint64_t seed,
             SimFiles& files, std::string& error) {
  const std::string invalid = validate_scenario(scenario);
  if (!invalid.empty()) {
    error = "invalid scenario: " + invalid;
    return -1;
  }
  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  // The return value of create_directories is false for a directory that already exists, so the
  // error code and the state of the path are tested instead.
  if (ec || !std::filesystem::is_directory(out_dir)) {
    error = "cannot create directory " + out_dir + (ec ? ": " + ec.message() : "");
    return -1;
  }

  Simulation sim(scenario, seed);
  const SimFiles out = simulation_file_names(scenario, out_dir);
  const bool rinex3 = scenario.rinex_version == 3;

  // Binary mode keeps line ends as a single newline on every platform, so the output is
  // byte-identical. An existing file is emptied. All four are opened before the run, so an
  // unwritable path fails early.
  const auto open = [&](const std::string& path) {
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) error = "cannot write " + path + ": " + std::strerror(errno);
    return f;
  };
  File rover_file = open(out.rover_obs);
  if (!rover_file) return -1;
  File base_file = open(out.base_obs);
  if (!base_file) return -1;
  File nav_file = open(out.navigation);
  if (!nav_file) return -1;
  File truth_file = open(out.truth);
  if (!truth_file) return -1;
  // Once false, it short-circuits the later writes, but the run still goes to its end and the
  // failure is reported after the files are closed.
  bool ok = true;

  const std::string date = program_date(scenario);
  char seed_text[80];
  std::snprintf(seed_text, sizeof seed_text, "scenario %s, seed %llu", scenario.name.c_str(),
                static_cast<unsigned long long>(seed));

  // Navigation file.
  NavHeader nh;
  nh.program_date = date;
  nh.iono = sim.navigation().iono_params;
  nh.comments = {"simulated broadcast ephemerides (kinepost-sim)", seed_text};
  const bool mixed = !sim.gps_only();
  std::vector<char> letters;
  for (const GnssSystem system : sim.systems()) letters.push_back(system_letter(system));
  std::string nav_text;
  if (mixed) {
    // The simulation holds UTC minus GPS, which is negative, while the header wants the positive
    // count: -18 becomes 18.
    nh.leap_seconds = -sim.utc_minus_gps();
    nav_text = rinex3_mixed_nav_header_text(nh, letters);
    for (const auto& r : sim.mixed_navigation())
      append_rinex3_mixed_record(nav_text, r, sim.start_week(), sim.utc_minus_gps());
  } else {
    nav_text = rinex3 ? rinex3_nav_header_text(nh) : nav_header_text(nh);
  }
  for (const auto& e : sim.navigation().ephemerides) {
    // Mixed files already got their records, GPS included, from mixed_navigation above; going on
    // would write the GPS ephemerides twice.
    if (mixed) break;
    if (rinex3) {
      append_rinex3_ephemeris(nav_text, e);
    } else {
      append_ephemeris(nav_text, e);
    }
  }
  ok = ok && put(nav_file.get(), nav_text);

  // Observation headers.
  const auto codes = observation_codes(scenario);
  const auto obs_header = [&](int receiver) {
    ObsHeader h;
    h.marker_name = receiver == ROVER ? "ROVER" : "BASE";
    h.receiver_type = "KINEPOST SIM";
    h.antenna_type = "KINEPOST SIM ANT";
    h.program_date = date;
    if (receiver == BASE) {
      h.approx_position = sim.base_position();
    } else {
      // Deliberately a few metres off: an approximate position, not the truth.
      const auto p = sim.rover_position(sim.start_run());
      // The shift is sqrt(2.5² + 1.5² + 3.0²), about 4.2 m.
      h.approx_position = {p[0] + 2.5, p[1] - 1.5, p[2] + 3.0};
    }
    h.codes = codes;
    h.interval_s = scenario.interval_s;
    h.first_obs = calendar_of(sim.start_week(), first_recorded_tag(sim, receiver));
    h.last_obs = calendar_of(sim.start_week(), last_recorded_tag(sim, receiver));
    h.comments = {std::string("simulated ") + (receiver == ROVER ? "rover" : "base") +
                      " observations (kinepost-sim)",
                  seed_text};
    if (!rinex3) return obs_header_text(h);
    const bool moving = receiver == ROVER && scenario.trajectory != Trajectory::Static;
    const std::string marker_type = moving ? "GROUND_CRAFT" : "GEODETIC";
    if (!mixed) return rinex3_obs_header_text(h, marker_type);
    h.leap_seconds = -sim.utc_minus_gps();
    std::vector<SystemCodes> systems;
    for (const GnssSystem system : sim.systems())
      systems.push_back(
          {system_letter(system), system_observation_codes(system, scenario.write_p1)});
    return rinex3_obs_header_text(h, marker_type, systems, sim.glonass_channels());
  };
  ok = ok && put(rover_file.get(), obs_header(ROVER));
  ok = ok && put(base_file.get(), obs_header(BASE));

  std::string rover_text, base_text, truth_lines;
  const bool with_p1 = scenario.write_p1;
  double first_reception = 0.0, last_reception = 0.0;
  bool any_truth = false;
  std::vector<SatRecord> records;
  // Appends one receiver's epoch to its buffer and writes nothing to disk. An epoch in a gap or
  // without satellites leaves no trace, not even an epoch line. The epoch carries the receiver's
  // own time tag, whereas the truth line uses the true reception instant.
  const auto epoch_block = [&](const SimEpoch& e, std::string& text) {
    if (!e.recorded || e.sats.empty()) return;
    // The vector is shared by both receivers and all epochs, so its storage is reused; it must be
    // emptied first or the previous satellites would be written again.
    records.clear();
    for (const auto& o : e.sats) records.push_back(sat_record(o, with_p1));
    if (rinex3) {
      append_rinex3_epoch(text, calendar_of(sim.start_week(), e.tag), records);
    } else {
      append_epoch(text, calendar_of(sim.start_week(), e.tag), records);
    }
  };
  // 1 MiB, tested after whole epochs, so a buffer may run over by up to one epoch but an epoch is
  // never split in memory.
  constexpr std::size_t FLUSH_SIZE = 1 << 20;
  sim.run([&](const SimEpoch& rover, const SimEpoch& base) {
    epoch_block(rover, rover_text);
    epoch_block(base, base_text);
    if (rover.recorded && !rover.sats.empty()) {
      // Truth at the true reception instant of the rover epoch, the instant
      // a solution of that epoch refers to.
      const GnssTime t = time_from_gps_week(sim.start_week(), rover.reception);
      int week = 0;
      double sow = time_to_gps_week(t, week);
      // Three decimals would round 604799.9996 up to 604800.000, a second that belongs to the next
      // week; anything within half of the last digit is written as 0.000.
      if (SECONDS_PER_WEEK - sow < 0.0005) sow = 0.0;
      double g[3];
      ecef_to_geodetic(rover.position.data(), g);
      int tracked = 0;
      // Counts GPS satellites only for PRN 1-32, so PRN 33 of the "slips" preset appears in the
      // observation file but not in this number. Satellites of other systems count whatever their
      // number.
      for (const auto& o : rover.sats)
        tracked += (o.system != GnssSystem::Gps || (o.prn >= 1 && o.prn <= 32)) ? 1 : 0;
      char line[200];
      std::snprintf(line, sizeof line, "%11.3f %14.9f %14.9f %10.4f %3d %3d %8.4f %8.4f %8.4f\n",
                    sow, g[0] * RAD_TO_DEG, g[1] * RAD_TO_DEG, g[2], 0, tracked, 0.0, 0.0, 0.0);
      // Kept in memory for the whole run, because the header that goes before these lines is not
      // known until the end. A line normally takes 88 bytes, so a day at 1 s needs about 7.6 MB.
      truth_lines += line;
      if (!any_truth) first_reception = rover.reception;
      last_reception = rover.reception;
      any_truth = true;
    }
    if (rover_text.size() > FLUSH_SIZE) {
      ok = ok && put(rover_file.get(), rover_text);
      rover_text.clear();
    }
    if (base_text.size() > FLUSH_SIZE) {
      ok = ok && put(base_file.get(), base_text);
      base_text.clear();
    }
  });
  // Writes what stayed below the flush size; for a short run this is the whole body of the file.
  ok = ok && put(rover_file.get(), rover_text);
  ok = ok && put(base_file.get(), base_text);
  ok = ok && put(truth_file.get(), truth_header(sim, seed, out, first_reception, last_reception));
  ok = ok && put(truth_file.get(), truth_lines);

  for (File* f : {&rover_file, &base_file, &nav_file, &truth_file}) {
    // Buffered data may fail to reach the disk only now, so both results count. The handle is
    // released before closing so that FileCloser does not close it a second time. The loop runs
    // after earlier errors too.
    if (std::fflush(f->get()) != 0) ok = false;
    if (std::fclose(f->release()) != 0) ok = false;
  }
  if (!ok) {
    error = "write error in " + out_dir;
    return -1;
  }
  files = out;
  return 0;
}

// Works out the names without touching the disk, so a caller can learn them before a run. The same
// scenario and directory give the same names.
SimFiles simulation_file_names(const Scenario& scenario, const std::string& out_dir) {
  const std::filesystem::path dir(out_dir);
  SimFiles files;
  files.truth = (dir / "truth.pos").string();
  if (scenario.rinex_version == 3) {
    // Long names of the data span; the navigation file carries the rover's.
    const auto name = [&](const char* site, const char* content) {
      return (dir / rinex3_long_name(site, scenario.start, scenario.duration_s, scenario.interval_s,
                                     content))
          .string();
    };
    files.rover_obs = name("ROVR00SIM", "MO");
    files.base_obs = name("BASE00SIM", "MO");
    files.navigation = name("ROVR00SIM", "MN");
    return files;
  }
  char yy[8];
  // Two digits with a leading zero: 2024 gives rover.24o, base.24o and rover.24n, and 2005 gives
  // rover.05o.
  std::snprintf(yy, sizeof yy, "%02d", static_cast<int>(scenario.start[0]) % 100);
  files.rover_obs = (dir / (std::string("rover.") + yy + "o")).string();
  files.base_obs = (dir / (std::string("base.") + yy + "o")).string();
  files.navigation = (dir / (std::string("rover.") + yy + "n")).string();
  return files;
}

// Runs a preset as it stands; a caller that wants to change fields uses preset_scenario and then
// simulate. An unknown name fails before any directory is made.
int simulate_preset(const std::string& scenario, const std::string& out_dir, std::uint64_t seed,
                    SimFiles& files, std::string& error) {
  Scenario s;
  if (preset_scenario(scenario, s) != 0) {
    error = "unknown scenario: " + scenario;
    return -1;
  }
  return simulate(s, out_dir, seed, files, error);
}

}  // namespace kinepost::sim
