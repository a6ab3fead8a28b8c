// Satellites of the navigation systems a RINEX file can carry: a system and
// a number within it, and one dense index over every satellite of the
// systems positioning knows, so that per-satellite tables are plain arrays
// and never indexed by a raw number read from a file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace kinepost {

// The systems in the order of the dense index: GPS first, so that GPS PRN n
// keeps index n - 1 and GPS-only tables are the first MAX_GPS_PRN entries.
enum class GnssSystem : std::uint8_t { Gps = 0, Glonass = 1, Galileo = 2, BeiDou = 3, Qzss = 4 };

inline constexpr int GNSS_SYSTEM_COUNT = 5;

// Slots per system: the highest satellite number RINEX 3 writes for each
// (Gnn PRN 1-32; Rnn GLONASS slots 1-24 with room for spares up to 27;
// Enn 1-36; Cnn 1-63; Jnn 1-10, where J01 is QZSS PRN 193).
inline constexpr std::array<int, GNSS_SYSTEM_COUNT> SYSTEM_SLOTS = {32, 27, 36, 63, 10};

// First dense index of each system.
inline constexpr std::array<int, GNSS_SYSTEM_COUNT> SYSTEM_FIRST_INDEX = {0, 32, 59, 95, 158};

// Number of dense satellite indices (the size of a per-satellite table).
inline constexpr int MAX_SATELLITES = 168;

static_assert(SYSTEM_FIRST_INDEX[4] + SYSTEM_SLOTS[4] == MAX_SATELLITES);

// The RINEX letter of a system (G R E C J).
constexpr char system_letter(GnssSystem system) {
  constexpr char letters[GNSS_SYSTEM_COUNT] = {'G', 'R', 'E', 'C', 'J'};
  return letters[static_cast<int>(system)];
}

// The system of a RINEX letter; none for S (SBAS), I (NavIC) and anything
// else, which positioning does not use. A blank is GPS, as RINEX 2 allows.
constexpr std::optional<GnssSystem> system_from_letter(char letter) {
  switch (letter) {
    case 'G':
    case ' ': return GnssSystem::Gps;
    case 'R': return GnssSystem::Glonass;
    case 'E': return GnssSystem::Galileo;
    case 'C': return GnssSystem::BeiDou;
    case 'J': return GnssSystem::Qzss;
    default: return std::nullopt;
  }
}

struct Satellite {
  GnssSystem system = GnssSystem::Gps;
  int number = 0;  // PRN or slot within the system, 1-based
  friend constexpr bool operator==(const Satellite&, const Satellite&) = default;
};

// The dense index of a satellite, or -1 when its number lies outside the
// system's slots.
constexpr int satellite_index(GnssSystem system, int number) {
  const int s = static_cast<int>(system);
  if (number < 1 || number > SYSTEM_SLOTS[s]) return -1;
  return SYSTEM_FIRST_INDEX[s] + number - 1;
}
constexpr int satellite_index(Satellite sat) { return satellite_index(sat.system, sat.number); }

// The satellite of a dense index in [0, MAX_SATELLITES).
constexpr Satellite satellite_at(int index) {
  int s = GNSS_SYSTEM_COUNT - 1;
  while (s > 0 && index < SYSTEM_FIRST_INDEX[s]) --s;
  return Satellite{static_cast<GnssSystem>(s), index - SYSTEM_FIRST_INDEX[s] + 1};
}

constexpr bool valid_satellite_index(int index) { return index >= 0 && index < MAX_SATELLITES; }

}  // namespace kinepost
