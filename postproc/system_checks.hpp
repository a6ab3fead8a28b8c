// What a run with systems other than GPS alone tells the user about the
// systems it was asked to use: a chosen system that the navigation files
// or the rover file do not carry at all, and observations of satellites
// whose numbers lie beyond their system's slots. A GPS-only run gets none of
// these (its messages stay as they are).
#pragma once

#include <string>
#include <vector>

#include "common/records.hpp"

namespace kinepost {

struct RunState;

// "E (Galileo)": a system's letter with its name.
std::string system_with_name(GnssSystem system);

// The systems of mask (a ProcOptions::systems value) without a single
// broadcast ephemeris in nav.
int systems_without_ephemeris(const NavData& nav, int systems);

// The warnings, each a whole line for show_message, in this order:
//   "warning : no ephemeris of E (Galileo) in the navigation files :
//    positioning goes on without it" for each chosen system without one
//    (when no chosen system has one the run ends with the no-navigation
//    error instead);
//   "warning : no rover observation of C (BeiDou)" for each chosen system
//    the rover file has no record of;
//   "warning : satellite numbers beyond their system's slots, read past :
//    E40, C70" for the records of chosen systems (of either receiver)
//    whose satellite has no slot (the first eight names, then "...").
// Empty for a GPS-only run.
std::vector<std::string> system_warnings(const RunState& run, int systems);

}  // namespace kinepost
