// Geometry and atmosphere terms of the pseudorange equation: the range with
// the earth-rotation correction, azimuth and elevation, the broadcast
// (Klobuchar) ionosphere model of IS-GPS-200 20.3.3.5.2.5 and Saastamoinen's
// troposphere model over a standard atmosphere.
#include "satmodel/models.hpp"

#include <algorithm>
#include <cmath>

#include "common/geodesy.hpp"
#include "common/gtime.hpp"
#include "common/matrix.hpp"
#include "satmodel/constants.hpp"

namespace kinepost {

namespace {

constexpr double PI_INV = 0.3183098861837907;  // 1/pi: radians to semicircles
constexpr double HALF_PI = 1.5707963267948966;
constexpr int MAX_RANGE_STEPS = 10;
constexpr double RANGE_TOLERANCE = 1e-4;  // m

// Azimuth (rad) of a unit vector from its east and north components.
double azimuth_of_enu(const double* enu) {
  const double horizontal2 = enu[0] * enu[0] + enu[1] * enu[1];
  return horizontal2 > 1e-12 ? std::atan2(enu[0], enu[1]) : 0.0;
}

// Elevation (rad) of a unit vector from its up component.
double elevation_of_enu(const double* enu) { return std::asin(std::clamp(enu[2], -1.0, 1.0)); }

// Azimuth and elevation (rad) of a unit vector given by its ENU components.
void azimuth_elevation_of_enu(const double* enu, double* azel) {
  azel[0] = azimuth_of_enu(enu);
  azel[1] = elevation_of_enu(enu);
}

// The troposphere model's height range (a NaN height passes, as before).
bool troposphere_applies(double h) { return !(h < -1000.0 || h > 10000.0); }

// Saastamoinen's bracket without its elevation term: p + (1255 / T_K + 0.05)
// e (hPa) of the standard atmosphere at the ellipsoidal height h (m).
double atmosphere_sum(double h) {
  constexpr double HUMIDITY_PERCENT = 50.0;
  const double p = 1013.25 * std::pow(1.0 - 2.2557e-5 * h, 5.257);                           // hPa
  const double T = 15.0 - 0.0065 * h;                                                        // degC
  const double e = 6.108 * HUMIDITY_PERCENT * std::pow(10.0, 7.5 * T / (T + 237.3)) * 0.01;  // hPa
  return p + (1255.0 / (T + 273.15) + 0.05) * e;
}

// Slant delay (m) at elevation el (rad, > 0) from atmosphere_sum, with
// sin_el = sin(el).
double slant_troposphere(double sum, double el, double sin_el) {
  const double z = HALF_PI - el;
  const double tan_z = std::tan(z);
  return 0.002277 / sin_el * (sum - tan_z * tan_z);
}

}  // namespace

// Range (m) from the receiver to the satellite, both ECEF (m), and the unit
// vector from receiver to satellite. The satellite position is in the
// earth-fixed frame of the transmission time; during the travel time r / c
// the earth turns by omega_e r / c, so the satellite is rotated by that angle
// about the Z axis into the frame of the reception time (small-angle form;
// the Sagnac correction). The light time is iterated from a guess of 2e7 m
// until two successive ranges differ by less than 1e-4 m, at most 10 times.
//
// Returns -1.0 (unit vector not written) when the satellite position is
// shorter than the earth's equatorial radius (the zero position of a
// satellite without ephemeris) or the iteration does not settle in 10 steps
// (which also catches non-finite inputs).
double geometric_range(const double* satellite, const double* receiver, double* unit) {
  if (!(vector_norm(satellite, 3) >= WGS84_A)) return -1.0;
  return geometric_range_outside_earth(satellite, receiver, unit);
}

double geometric_range_outside_earth(const double* satellite, const double* receiver,
                                     double* unit) {
  const int which = 0;
  double range = -1.0;
  geometric_ranges_outside_earth(satellite, &which, 1, receiver, &range, unit);
  return range;
}

// The light-time iterations of up to four satellites run side by side (one
// satellite is a single lane), so that the processor overlaps their square
// roots and divisions instead of waiting on one satellite's chain at a time.
// Each lane starts from 2e7 m and stops when two successive ranges differ by
// less than 1e-4 m, or fails after 10 steps.
void geometric_ranges_outside_earth(const double* satellites, const int* which, int count,
                                    const double* receiver, double* ranges, double* units) {
  constexpr int LANES = 4;
  for (int k0 = 0; k0 < count; k0 += LANES) {
    const int lanes = std::min(LANES, count - k0);
    const double* sat[LANES];
    double uz[LANES];
    double r[LANES];
    double r_prev[LANES];
    bool done[LANES];
    for (int k = 0; k < lanes; ++k) {
      const int i = which[k0 + k];
      sat[k] = satellites + 3 * i;
      uz[k] = sat[k][2] - receiver[2];
      r[k] = 2e7;
      r_prev[k] = 0.0;
      done[k] = false;
      ranges[i] = -1.0;
    }
    int remaining = lanes;
    for (int step = 0; step < MAX_RANGE_STEPS && remaining > 0; ++step) {
      for (int k = 0; k < lanes; ++k) {
        if (done[k]) continue;
        const double* satellite = sat[k];
        const double a = -EARTH_ROTATION_RATE * r[k] * SPEED_OF_LIGHT_INV;
        const double ux = satellite[0] - satellite[1] * a - receiver[0];
        const double uy = satellite[0] * a + satellite[1] - receiver[1];
        const double u[3] = {ux, uy, uz[k]};
        r[k] = vector_norm(u, 3);
        if (std::fabs(r[k] - r_prev[k]) < RANGE_TOLERANCE) {
          const int i = which[k0 + k];
          double* unit = units + 3 * i;
          unit[0] = ux / r[k];
          unit[1] = uy / r[k];
          unit[2] = uz[k] / r[k];
          ranges[i] = r[k];
          done[k] = true;
          --remaining;
        } else {
          r_prev[k] = r[k];
        }
      }
    }
  }
}

// Azimuth (rad, -pi..pi as atan2 gives it, clockwise from north) and
// elevation (rad) of the line-of-sight unit vector (ECEF) at the geodetic
// receiver position (lat, lon rad, height m). A receiver at or below a
// height of -WGS84_A (the earth's centre, where the geodetic conversion gives
// exactly -WGS84_A) sees every satellite at the zenith: azimuth 0, elevation
// pi/2. The up component is limited to [-1, 1] before the arcsine so that a
// rounding excess at the zenith does not give NaN.
void satellite_azimuth_elevation(const double* geodetic, const double* unit, double* azel) {
  if (geodetic[2] <= -WGS84_A) {
    azel[0] = 0.0;
    azel[1] = HALF_PI;
    return;
  }
  double enu[3];
  ecef_vector_to_enu(geodetic, unit, enu);
  azimuth_elevation_of_enu(enu, azel);
}

void satellite_azimuth_elevation(const ReceiverSite& site, const double* unit, double* azel) {
  double east_north[2];
  azel[1] = satellite_elevation(site, unit, east_north);
  azel[0] = azimuth_of_east_north(east_north);
}

// The receiver at the earth's centre sees the satellite at the zenith; its
// east and north components are then (0, 0), whose azimuth is 0.
double satellite_elevation(const ReceiverSite& site, const double* unit, double* east_north) {
  if (site.geodetic[2] <= -WGS84_A) {
    east_north[0] = east_north[1] = 0.0;
    return HALF_PI;
  }
  // enu = E unit with the sums of the product ecef_vector_to_enu forms:
  // from 0.0 in ascending column order, times alpha = 1.
  const double* E = site.enu_rotation;
  double enu[3];
  for (int i = 0; i < 3; ++i) {
    double sum = 0.0;
    sum += E[i] * unit[0];
    sum += E[i + 3] * unit[1];
    sum += E[i + 6] * unit[2];
    enu[i] = 1.0 * sum;
  }
  east_north[0] = enu[0];
  east_north[1] = enu[1];
  return elevation_of_enu(enu);
}

double azimuth_of_east_north(const double* east_north) { return azimuth_of_enu(east_north); }

// Broadcast ionosphere delay (m) on L1 after Klobuchar (IS-GPS-200
// 20.3.3.5.2.5) at GPS time t for the satellite at azel (rad) seen from the
// geodetic position (rad, rad, m), with the eight broadcast coefficients
// alpha0..3 (s, s/semicircle^n) and beta0..3 (s, s/semicircle^n). The
// vertical delay is a half-cosine by day peaking at 14:00 local time over a
// floor of 5 ns by night, mapped to the slant by the obliquity factor.
// Returns 0.0 below a height of -1000 m or for a satellite not above the
// horizon.
double ionosphere_delay(const GnssTime& t, const double* iono_params, const double* geodetic,
                        const double* azel) {
  int week = 0;
  return ionosphere_delay_at_week_seconds(time_to_gps_week(t, week), iono_params, geodetic, azel);
}

double ionosphere_delay_at_week_seconds(double week_seconds, const double* iono_params,
                                        const double* geodetic, const double* azel) {
  double delay = 0.0;
  ionosphere_delays_at_week_seconds(1, &week_seconds, iono_params, geodetic, &azel, &delay);
  return delay;
}

// The Klobuchar model for up to four satellites seen from one receiver at a
// time (one satellite is a single lane), each statement taken for all lanes
// in turn, so that the processor overlaps the cosines and the power of
// different satellites instead of waiting on one satellite's chain.
void ionosphere_delays_at_week_seconds(int count, const double* week_seconds,
                                       const double* iono_params, const double* geodetic,
                                       const double* const* azel, double* delays) {
  constexpr int LANES = 4;
  for (int k0 = 0; k0 < count; k0 += LANES) {
    const int lanes = std::min(LANES, count - k0);
    bool on[LANES];
    double el_sc[LANES], psi[LANES], phi[LANES], lam[LANES], f[LANES], x[LANES];
    for (int k = 0; k < lanes; ++k) {
      const double el = azel[k0 + k][1];
      on[k] = !(geodetic[2] < -1000.0 || el <= 0.0);
      delays[k0 + k] = 0.0;
      el_sc[k] = el * PI_INV;  // semicircles
      // Earth-centred angle between the receiver and the ionospheric pierce point.
      psi[k] = 0.0137 / (el_sc[k] + 0.11) - 0.022;
    }
    for (int k = 0; k < lanes; ++k) {
      if (!on[k]) continue;
      phi[k] = geodetic[0] * PI_INV + psi[k] * std::cos(azel[k0 + k][0]);
      phi[k] = std::clamp(phi[k], -0.416, 0.416);
    }
    for (int k = 0; k < lanes; ++k) {
      if (!on[k]) continue;
      lam[k] = geodetic[1] * PI_INV + psi[k] * std::sin(azel[k0 + k][0]) / std::cos(phi[k] * PI);
    }
    for (int k = 0; k < lanes; ++k) {
      if (!on[k]) continue;
      // Geomagnetic latitude of the pierce point; the obliquity factor.
      phi[k] += 0.064 * std::cos((lam[k] - 1.617) * PI);
      f[k] = 1.0 + 16.0 * std::pow(0.53 - el_sc[k], 3.0);
    }
    const double* a = iono_params;
    const double* b = iono_params + 4;
    for (int k = 0; k < lanes; ++k) {
      if (!on[k]) continue;
      double amp = a[0] + phi[k] * (a[1] + phi[k] * (a[2] + phi[k] * a[3]));
      double per = b[0] + phi[k] * (b[1] + phi[k] * (b[2] + phi[k] * b[3]));
      if (amp < 0.0) amp = 0.0;
      if (per < 72000.0) per = 72000.0;
      double tt = 43200.0 * lam[k] + week_seconds[k0 + k];
      tt -= std::floor(tt / 86400.0) * 86400.0;  // local time of day in [0, 86400)
      x[k] = 2.0 * PI * (tt - 50400.0) / per;
      const double vertical = std::fabs(x[k]) < 1.57
                                  ? 5e-9 + amp * (1.0 + x[k] * x[k] * (-0.5 + x[k] * x[k] / 24.0))
                                  : 5e-9;
      delays[k0 + k] = SPEED_OF_LIGHT * f[k] * vertical;
    }
  }
}

// Troposphere delay (m) by Saastamoinen's model with the standard atmosphere
// at the receiver's ellipsoidal height (pressure 1013.25 hPa and 15 degC at
// 0 m, lapse rate 6.5 K/km) and a relative humidity of 50 %, for a satellite
// at elevation azel[1] (rad). Returns 0.0 for a height below -1000 m or
// above 10000 m, or an elevation not above 0. Negative ellipsoidal heights
// are ordinary at sea level where the geoid lies below the ellipsoid (about
// -14 m in Bahrain, below -90 m around India), so the model stays on down to
// the same -1000 m bound as the ionosphere model; switching it off there
// would put a bias of metres into the height.
double troposphere_delay(const double* geodetic, const double* azel) {
  const double h = geodetic[2];
  const double el = azel[1];
  if (!troposphere_applies(h) || el <= 0.0) return 0.0;
  return slant_troposphere(atmosphere_sum(h), el, std::sin(el));
}

double wet_dry_sum_rate(const ReceiverSite& site) {
  if (!site.troposphere_applies) return 0.0;
  const double h = site.geodetic[2];
  return atmosphere_sum(h + 0.5) - atmosphere_sum(h - 0.5);
}

void prepare_receiver_site(const double* geodetic, ReceiverSite& site) {
  site.geodetic = geodetic;
  enu_rotation_matrix(geodetic, site.enu_rotation);
  site.troposphere_applies = troposphere_applies(geodetic[2]);
  site.wet_dry_sum = site.troposphere_applies ? atmosphere_sum(geodetic[2]) : 0.0;
}

double troposphere_delay(const ReceiverSite& site, const double* azel) {
  const double el = azel[1];
  if (!site.troposphere_applies || el <= 0.0) return 0.0;
  return slant_troposphere(site.wet_dry_sum, el, std::sin(el));
}

double troposphere_delay(const ReceiverSite& site, const double* azel, double sin_elevation) {
  const double el = azel[1];
  if (!site.troposphere_applies || el <= 0.0) return 0.0;
  return slant_troposphere(site.wet_dry_sum, el, sin_elevation);
}

}  // namespace kinepost
