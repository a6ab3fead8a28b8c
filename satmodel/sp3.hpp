// Reader of SP3-c and SP3-d precise orbit files: satellite positions
// (centre of mass, ECEF) and clocks at regular epochs, for the checks of the
// broadcast orbits and for precise-orbit processing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/records.hpp"

namespace kinepost {

struct Sp3Entry {
  Satellite satellite;
  std::array<double, 3> position{};  // m
  double clock = 0.0;                // s
  bool has_clock = false;            // false for the "bad or absent" value 999999.999999
};

struct Sp3Epoch {
  GnssTime time;  // GPS time scale
  std::vector<Sp3Entry> entries;
};

struct Sp3Orbits {
  char version = ' ';       // 'c' or 'd'
  std::string time_system;  // "GPS" unless the file says otherwise
  std::vector<Sp3Epoch> epochs;
};

// Reads an SP3-c/d text. Position records of systems positioning does not
// know (SBAS, NavIC, LEO), satellites beyond their system's slots and
// positions given as 0 (absent) are left out. Epochs of the GPS, GAL (=GPS
// scale) and UTC time systems are stored in GPS time (UTC by the leap
// second table); other time systems are refused. Returns false with a
// message in error for a text that is no SP3-c/d file.
bool read_sp3(std::string_view text, Sp3Orbits& out, std::string& error);

}  // namespace kinepost
