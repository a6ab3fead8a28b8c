/*
 * Turns a run's loaded navigation and observation data into warning lines about the chosen
 * satellite systems. The choice travels as a bit mask, which systems_without_ephemeris narrows to
 * the bits lacking ephemerides. system_warnings then walks the records, filling one rover flag per
 * system and a BeyondSlots collector, and words its lines from these results. The run is only
 * read, so its data must be loaded beforehand.
 */
#include "postproc/system_checks.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "postproc/driver.hpp"

namespace kinepost {
namespace {

constexpr int ROVER = 1;
// Names listed in one warning; more are summed up as "...".
constexpr std::size_t MAX_NAMES = 8;

// Indexed by the numeric value of GnssSystem, so the order here must follow the enumerators.
constexpr std::array<const char*, GNSS_SYSTEM_COUNT> SYSTEM_NAMES = {"GPS", "GLONASS", "Galileo",
                                                                     "BeiDou", "QZSS"};

bool has_ephemeris(const NavData& nav, GnssSystem system) {
  if (system == GnssSystem::Gps) return nav.count() > 0;
  if (system == GnssSystem::Glonass) return !nav.broadcast.glonass.empty();
  return std::any_of(nav.broadcast.kepler.begin(), nav.broadcast.kepler.end(),
                     [system](const KeplerEphemeris& e) { return e.satellite.system == system; });
}

// "E40": letter and number, two digits at least.
std::string satellite_text(GnssSystem system, int number) {
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "%c%02d", system_letter(system), number);
  return text.data();
}

// The satellites beyond their system's slots, the first MAX_NAMES of them
// by name.
struct BeyondSlots {
  std::vector<Satellite> seen;
  bool more = false;

  void look_at(const ObsRecord& r) {
    const Satellite sat = record_satellite(r);
    // A negative index means the satellite has no slot. Once more is set the text can no longer
    // change, so later records skip the search.
    if (more || satellite_index(sat) >= 0) return;
    if (std::find(seen.begin(), seen.end(), sat) != seen.end()) return;
    // Repeats have already returned, so only a ninth distinct satellite gets here with eight names
    // held; it sets more and is not stored.
    if (seen.size() == MAX_NAMES) {
      more = true;
      return;
    }
    seen.push_back(sat);
  }

  std::string warning() const {
    if (seen.empty()) return {};
    std::string text = "warning : satellite numbers beyond their system's slots, read past : ";
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (i > 0) text += ", ";
      text += satellite_text(seen[i].system, seen[i].number);
    }
    return more ? text + ", ..." : text;
  }
};

}  // namespace

std::string system_with_name(GnssSystem system) {
  return std::string(1, system_letter(system)) + " (" + SYSTEM_NAMES[static_cast<int>(system)] +
         ")";
}

int systems_without_ephemeris(const NavData& nav, int systems) {
  int missing = 0;
  for (int s = 0; s < GNSS_SYSTEM_COUNT; ++s) {
    const auto system = static_cast<GnssSystem>(s);
    // Only bits present in systems can be set, so the result is always a subset of the mask.
    if ((systems & system_bit(system)) != 0 && !has_ephemeris(nav, system)) {
      missing |= system_bit(system);
    }
  }
  return missing;
}

std::vector<std::string> system_warnings(const RunState& run, int systems) {
  std::vector<std::string> warnings;
  if (systems == SYSTEMS_GPS_ONLY) return warnings;
  const int without = systems_without_ephemeris(run.navigation, systems);
  // One walk over the records for both.
  std::array<bool, GNSS_SYSTEM_COUNT> observed{};
  BeyondSlots beyond;
  for (const ObsRecord& r : run.observations.records) {
    // Reference records don't count here: a system seen only by the other receiver is still
    // reported as unobserved.
    if (r.receiver == ROVER) observed[static_cast<std::size_t>(r.system)] = true;
    if ((systems & system_bit(r.system)) != 0) beyond.look_at(r);
  }
  for (int s = 0; s < GNSS_SYSTEM_COUNT; ++s) {
    const auto system = static_cast<GnssSystem>(s);
    if ((systems & system_bit(system)) == 0) continue;
    // As without is a subset of systems, equality means every chosen system lacks ephemerides.
    // With Galileo and BeiDou chosen, losing one gives a line, losing both gives none.
    if ((without & system_bit(system)) != 0 && without != systems) {
      warnings.push_back("warning : no ephemeris of " + system_with_name(system) +
                         " in the navigation files : positioning goes on without it");
    }
    if (!observed[static_cast<std::size_t>(s)]) {
      warnings.push_back("warning : no rover observation of " + system_with_name(system));
    }
  }
  if (std::string text = beyond.warning(); !text.empty()) warnings.push_back(std::move(text));
  return warnings;
}

}  // namespace kinepost
