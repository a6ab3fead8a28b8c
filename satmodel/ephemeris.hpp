// Satellite position and clock at transmission time from GPS broadcast
// ephemerides (IS-GPS-200 20.3.3.4.3 user algorithm).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/records.hpp"
#include "satmodel/constants.hpp"

namespace kinepost {

// Position (ECEF, metres, earth-fixed frame of the transmission time) and
// clock bias (s, relativistic term included, TGD taken off) of the satellite
// for a signal received at t (GPS time) with the given pseudorange (m; 0
// gives the position at t less the satellite clock bias). The transmission
// time is found in one pass, without iteration. Returns 0, or -1 for a
// corrupt record: an eccentricity of magnitude 1 or more or not finite, a
// Kepler iteration that does not settle within 30 steps, or a non-finite
// result; position and clock are then zero, as for an absent satellite.
int satellite_position(const GnssTime& t, const Ephemeris& eph, double pseudorange,
                       double* position, double* clock);

// For records[0 .. min(count, MAX_OBS_PER_EPOCH) - 1]: choose the ephemeris
// (nearest with |toe - t| < MAX_EPHEMERIS_AGE, the earlier of two equally
// near; an unhealthy one within that window rules the satellite out) and
// compute position (3 per record, m) and clock (1 per record, s) with the
// record's L1 pseudorange as travel time. Records without a usable
// ephemeris, with a PRN outside 1..32, or of another system than GPS (the
// ephemerides are GPS ephemerides), get zeros. Output entries of
// records past MAX_OBS_PER_EPOCH are not written.
void satellite_positions(const ObsRecord* records, int count, const NavData& nav, double* positions,
                         double* clocks);

// The ephemeris choice of satellite_positions without a walk over all
// ephemerides of the run: built once from a NavData (the ephemerides of
// each PRN sorted by reference time), it answers with exactly the choice of
// the full scan, looking only at the few ephemerides near the record time,
// and keeps the last answer per PRN for the next record of the same time
// (the reference receiver of the same epoch). It also keeps, per
// ephemeris, the orbit terms that depend on the ephemeris alone. The
// NavData must stay unchanged (and in place) while the selector is used.
// One per run; not for concurrent use.
class EphemerisSelector {
 public:
  explicit EphemerisSelector(const NavData& nav);

  // Index into nav.ephemerides of the ephemeris chosen for a record of this
  // PRN at time t, or -1: none within MAX_EPHEMERIS_AGE, an unhealthy one
  // within it, or a PRN outside 1..32.
  int choose(int prn, const GnssTime& t);

  // Whether the selector was built from this NavData (the same object with
  // the same number of ephemerides).
  bool built_from(const NavData& nav) const;

  // The terms of satellite_position that depend on the ephemeris alone.
  struct OrbitTerms {
    bool valid = false;              // eccentricity finite and of magnitude below 1
    double mean_motion = 0.0;        // sqrt(GM / A^3) + delta n (rad/s)
    double root_one_minus_e2 = 0.0;  // sqrt(1 - e^2)
    double relativity_factor = 0.0;  // 2 sqrt(GM A) e (m^2/s)
  };
  // Those of nav.ephemerides[index], 0 <= index < nav.count().
  const OrbitTerms& orbit_terms(int index) const { return terms_[static_cast<std::size_t>(index)]; }

 private:
  // One ephemeris of a PRN: its reference time, health and NavData index.
  struct Entry {
    std::int64_t seconds = 0;
    double fraction = 0.0;
    std::int32_t health = 0;
    std::int32_t index = 0;
  };
  // The PRN's entries (a range of entries_, ascending reference second,
  // then NavData index), where its last window of candidates started, and
  // its last answer.
  struct PrnSlot {
    int begin = 0;
    int end = 0;
    int window_start = 0;
    // Largest magnitude of the entries' time fractions; infinite when one is
    // not finite (the window search is then not used).
    double fraction_bound = 0.0;
    bool cached = false;
    std::int64_t cached_seconds = 0;
    std::uint64_t cached_fraction_bits = 0;
    int cached_choice = -1;
  };

  int choose_uncached(PrnSlot& slot, const GnssTime& t) const;

  const NavData* nav_ = nullptr;
  int count_ = 0;
  std::vector<Entry> entries_;
  std::array<PrnSlot, MAX_GPS_PRN + 1> slots_{};
  std::vector<OrbitTerms> terms_;
};

// satellite_positions with the ephemeris choice of a selector built from
// nav: the same outputs, bit for bit. A selector built from another NavData
// is not used (the full scan runs instead).
void satellite_positions(const ObsRecord* records, int count, const NavData& nav,
                         EphemerisSelector& selector, double* positions, double* clocks);

}  // namespace kinepost
