// Double-difference Kalman filter over the satellites of several
// navigation systems (GPS, GLONASS, Galileo, BeiDou, QZSS).
//
// Receivers add a delay of their own per system and signal (an
// inter-system bias), and each system keeps its own time scale, so a
// difference between satellites of two systems would leave those biases
// in: double differences are formed within one system only, each system
// and observation type against its own reference satellite (the highest
// one in view). The state is the rover position and one single-difference
// ambiguity per satellite and frequency, in cycles of that satellite's
// carrier. GLONASS satellites transmit on frequencies of their own
// (FDMA channels), so their double-differenced ambiguities are not
// integers in any one wavelength: they stay real-valued states that
// strengthen the float solution and never enter the integer search.
//
// The second frequency of each system is the one the reader put in the
// second pair of slots: GPS and QZSS L2, Galileo E5a (E5b where a file has
// no E5a), BeiDou B3I (B2I where a file has no B3I), GLONASS G2. A
// frequency takes part for a satellite only where rover and reference
// receiver tracked the same band.
#pragma once

#include <array>
#include <vector>

#include "common/gnss_time.hpp"
#include "common/records.hpp"
#include "common/satellite.hpp"
#include "relpos/block_update.hpp"
#include "satmodel/models.hpp"

namespace kinepost {

// One satellite observed by both receivers at an epoch, as the epoch loop
// hands it to the filter.
struct SatellitePairInput {
  int index = 0;  // dense satellite index (satellite.hpp)
  GnssSystem system = GnssSystem::Gps;
  const ObsRecord* rover = nullptr;
  const ObsRecord* reference = nullptr;
  std::array<double, 3> satellite_at_rover{};      // ECEF (m) at the rover's transmission time
  std::array<double, 3> satellite_at_reference{};  // the same for the reference receiver
  double elevation = 0.0;                          // at the rover (rad)
  std::array<double, 2> wavelength{};              // m per frequency; 0: no usable phase
};

// Index of the ambiguity state of a satellite (dense index) on frequency f.
constexpr int multi_ambiguity_index(int f, int index) { return 3 + MAX_SATELLITES * f + index; }

class MultiSystemFilter {
 public:
  // nf 1 (first frequency) or 2; mode 1 DGPS (code only), 2 kinematic,
  // 3 static; instantaneous: every ambiguity from the epoch alone.
  MultiSystemFilter(int nf, int mode, bool instantaneous);

  // One epoch: pairs in ascending dense index; the rover's single-point
  // position and its covariance (3 x 3 column-major) set the position state
  // (kinematic and DGPS at every epoch, static at the first epoch);
  // base_position ECEF (m). Returns 0 with the state updated, or -1 (no
  // pairs, reference epoch more than 60 s old, no double difference, an
  // innovation covariance not positive definite, a failed residual test)
  // with the ambiguity bookkeeping done and the state otherwise unchanged.
  int step(const SatellitePairInput* pairs, int count, const std::array<double, 3>& spp_position,
           const std::array<double, 9>& spp_covariance, const std::array<double, 3>& base_position);

  int frequency_count() const { return nf_; }
  int state_count() const { return nx_; }
  const std::vector<double>& state() const { return x_; }
  const std::vector<double>& covariance() const { return P_; }
  // Epochs an ambiguity has been used without a break (negative for a
  // while after a reset), by frequency and dense index.
  int lock_count(int f, int index) const { return lock_count_[f][index]; }

  // The pairs of the last step with what it found: usable on frequency f
  // when a phase double difference of that frequency entered the update.
  struct PairState {
    SatellitePairInput input;
    bool slip = false;
    std::array<bool, 2> used{};
    std::array<double, 4> sd{};  // single differences: phase f0, f1 (m), code f0, f1 (m)
    double sin_elevation = 0.0;
    double model = 0.0;  // single-difference range + troposphere (m)
    std::array<double, 3> rover_los{};
    double base_range = 0.0;
    double base_troposphere = 0.0;
  };
  const std::vector<PairState>& pairs() const { return pairs_; }

 private:
  void take_pairs(const SatellitePairInput* pairs, int count);
  void update_ambiguities();
  int residuals(const double* xs, const std::array<double, 3>& base_position);
  void reset_state(int i, double value, double variance);

  struct Measurement {
    int type = 0;
    int reference_pair = 0;
    int other_pair = 0;
    double innovation = 0.0;
    double variance_ref = 0.0;
    double variance_other = 0.0;
  };

  int nf_;
  int mode_;
  bool instantaneous_;
  int nx_;
  std::vector<double> x_;
  std::vector<double> P_;
  std::array<std::array<int, MAX_SATELLITES>, 2> lock_count_{};
  std::array<std::array<int, MAX_SATELLITES>, 2> outage_count_{};
  std::array<double, MAX_SATELLITES> last_gf_{};
  bool position_initialised_ = false;

  std::vector<PairState> pairs_;
  std::vector<Measurement> measurements_;
  // Work arrays of the compressed update (kept between epochs).
  std::vector<int> active_, state_row_;
  std::vector<int> step_active_;  // states active when the step began
  std::vector<double> xa_, Pa_, x_new_;
  std::vector<BlockMeasurement> block_measurements_;
  BlockUpdate update_;
  ReceiverSite base_site_;
  std::array<double, 3> base_geodetic_{};
  std::array<double, 3> base_site_ecef_{};
  bool base_site_valid_ = false;
};

}  // namespace kinepost
