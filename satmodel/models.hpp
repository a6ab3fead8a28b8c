// Geometry and atmosphere models of the pseudorange equation.
#pragma once

#include "common/records.hpp"

namespace kinepost {

// Range (m) from receiver to satellite with the earth-rotation (Sagnac)
// correction and the receiver-to-satellite unit vector; -1.0 when the
// satellite position is inside the earth (no ephemeris) or the light-time
// iteration does not settle in 10 steps.
double geometric_range(const double* satellite, const double* receiver, double* unit);

// Azimuth (-pi..pi, clockwise from north) and elevation (rad) of a unit vector
// at a geodetic position; zenith for a receiver at the earth's centre.
void satellite_azimuth_elevation(const double* geodetic, const double* unit, double* azel);

// Broadcast (Klobuchar) ionosphere delay on L1 in metres; 0.0 when not
// applicable.
double ionosphere_delay(const GnssTime& t, const double* iono_params, const double* geodetic,
                        const double* azel);

// Saastamoinen troposphere delay (standard atmosphere, 50 % humidity) in
// metres; 0.0 outside -1000..10000 m ellipsoidal height or at a
// non-positive elevation (negative heights are ordinary at sea level where
// the geoid lies below the ellipsoid, and keep the delay).
double troposphere_delay(const double* geodetic, const double* azel);

// The same models split into the part that depends only on the receiver and
// the part per satellite, for loops over the satellites of one receiver
// position (single-point positioning). Each gives exactly the value of the
// one-call form above: the same operations in the same order.

// What the azimuth/elevation and troposphere models need of a receiver
// position: the ENU rotation and the standard atmosphere at its height.
struct ReceiverSite {
  const double* geodetic = nullptr;  // lat, lon (rad), height (m); borrowed
  double enu_rotation[9] = {};       // enu_rotation_matrix of geodetic
  bool troposphere_applies = false;  // height inside -1000 .. 10000 m
  double wet_dry_sum = 0.0;          // p + (1255 / (T + 273.15) + 0.05) e (hPa)
};
// Fills site for the geodetic position (kept by pointer, must outlive site).
void prepare_receiver_site(const double* geodetic, ReceiverSite& site);
// How fast wet_dry_sum changes with the height at the site (hPa/m; its
// central difference over a metre, 0 where the troposphere does not apply).
double wet_dry_sum_rate(const ReceiverSite& site);
// satellite_azimuth_elevation(site.geodetic, unit, azel).
void satellite_azimuth_elevation(const ReceiverSite& site, const double* unit, double* azel);
// The same in two steps, for loops that need the azimuth of some satellites
// only: the elevation (rad), with the east and north components the azimuth
// comes from, and the azimuth of those components.
double satellite_elevation(const ReceiverSite& site, const double* unit, double* east_north);
double azimuth_of_east_north(const double* east_north);
// troposphere_delay(site.geodetic, azel).
double troposphere_delay(const ReceiverSite& site, const double* azel);
// The same with sin(azel[1]) given (the single-point weight needs it too).
double troposphere_delay(const ReceiverSite& site, const double* azel, double sin_elevation);

// Forms for loops that know some inputs already, with the one-call results.
// geometric_range for a satellite position whose length is known to be at
// least WGS84_A (the test geometric_range makes first).
double geometric_range_outside_earth(const double* satellite, const double* receiver, double* unit);
// geometric_range_outside_earth of the satellites which[0 .. count - 1]
// (indices into satellites, 3 doubles each) from one receiver: ranges[i]
// and units[3 i ..] for each listed i, ranges[i] = -1 (unit not written)
// where that form fails. The iterations of several satellites overlap.
void geometric_ranges_outside_earth(const double* satellites, const int* which, int count,
                                    const double* receiver, double* ranges, double* units);
// ionosphere_delay(t, ...) with the seconds of the GPS week of t given
// (time_to_gps_week(t, week)).
double ionosphere_delay_at_week_seconds(double week_seconds, const double* iono_params,
                                        const double* geodetic, const double* azel);
// The same for count satellites seen from one receiver: delays[k] for the
// satellite at azel[k] (2 values) with week_seconds[k]. The computations of
// several satellites overlap.
void ionosphere_delays_at_week_seconds(int count, const double* week_seconds,
                                       const double* iono_params, const double* geodetic,
                                       const double* const* azel, double* delays);

}  // namespace kinepost
