// The multi-system navigation reader on every navigation file of the shared
// data sets E1-E5, with the record counts their catalogue (E_README.md)
// gives; GPS records of RINEX 3 and 4 files against the RINEX 2 reader on
// the same broadcast data; the time scales of the other systems; damaged
// files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/gtime.hpp"
#include "rinex/navigation3.hpp"
#include "rinex/rinex.hpp"
#include "support/data_dir.hpp"
#include "support/file_text.hpp"
#include "support/rinex3_nav.hpp"

namespace kinepost {
namespace {

using rinex_detail::NavFileSummary;
using rinex_detail::read_navigation_text;

constexpr const char* LETTERS = "GRECJSI";

// One navigation file of the catalogue and the counts it gives: ephemeris
// records per system letter, or for RINEX 4 files the number of EPH, ION,
// STO and EOP records (-1 where not given).
struct CatalogueEntry {
  std::string path;
  std::map<char, int> ephemerides;
  int eph = -1, ion = -1, sto = -1, eop = -1;
  bool damaged = false;
};

// The navigation rows of the catalogue's file table.
std::vector<CatalogueEntry> catalogue() {
  std::vector<CatalogueEntry> entries;
  const auto dir = testing::shared_data_dir();
  if (!dir) return entries;
  std::ifstream in(*dir / "E_README.md");
  std::string row;
  const std::regex file_row(R"(^\| `(E[0-9][^`]*)` \|[^|]*\|[^|]*\| nav[^|]*\| ([^|]*)\|)");
  const std::regex system_count(R"(([GRECJSI]) ([0-9]+))");
  const std::regex record_count(R"((EPH|ION|STO|EOP) ([0-9]+))");
  while (std::getline(in, row)) {
    std::smatch m;
    if (!std::regex_search(row, m, file_row)) continue;
    CatalogueEntry e;
    e.path = m[1];
    const std::string what = m[2];
    if (what.find("must be rejected") != std::string::npos) {
      e.damaged = true;
    } else if (what.rfind("ephemerides:", 0) == 0) {
      const std::string counts = what.substr(0, what.find(';'));
      for (std::sregex_iterator it(counts.begin(), counts.end(), system_count), end; it != end;
           ++it) {
        e.ephemerides[(*it)[1].str()[0]] = std::stoi((*it)[2]);
      }
    } else if (what.rfind("records:", 0) == 0) {
      for (std::sregex_iterator it(what.begin(), what.end(), record_count), end; it != end; ++it) {
        const int n = std::stoi((*it)[2]);
        const std::string kind = (*it)[1];
        (kind == "EPH" ? e.eph : kind == "ION" ? e.ion : kind == "STO" ? e.sto : e.eop) = n;
      }
    } else if (what.find("1 QZSS record") != std::string::npos) {
      e.ephemerides['J'] = 1;
    }
    entries.push_back(e);
  }
  // The E5 set has its own manifest: the two daily IGS files.
  for (const char* name : {"E5_tlse_nist_2023001_mgex_sp3/BRDC00IGS_R_20223650000_01D_MN.rnx.gz",
                           "E5_tlse_nist_2023001_mgex_sp3/BRDC00IGS_R_20230010000_01D_MN.rnx.gz"}) {
    entries.push_back(CatalogueEntry{name, {}});
  }
  return entries;
}

// Rows whose counts disagree with the records the files hold (counted line
// by line: lines that start with the system letter after END OF HEADER);
// for these the files' own record counts are expected.
const std::map<std::string, std::map<char, int>> CATALOGUE_CORRECTIONS = {
    {"E2_rinex3_reader_cases/nav/INSA11DEU_R_20223181900_01H_01S_MN.rnx",
     {{'R', 3}, {'G', 2}, {'C', 2}, {'E', 4}}},
    {"E2_rinex3_reader_cases/nav/INSA11DEU_R_20223182100_01H_01S_EN.rnx", {{'E', 15}}},
    {"E2_rinex3_reader_cases/nav/spare_filled_nav3.rnx", {{'G', 4}, {'R', 1}, {'E', 2}}},
    {"E2_rinex3_reader_cases/nav/v3_02_trimble/Allo223mA.22g", {{'R', 15}}},
    {"E2_rinex3_reader_cases/nav/v3_02_trimble/Allo223mA.22l", {{'E', 6}}},
    {"E2_rinex3_reader_cases/nav/v3_02_trimble/Allo223mA.22n", {{'G', 8}}},
    {"E2_rinex3_reader_cases/nav/v3_04_trimble/Allo223mA.22g", {{'R', 4}}},
    {"E1_rinex3_real_stations/AJAC00FRA_2024-209/GRAS00FRA_R_20242090000_01D_EN.rnx.gz",
     {{'E', 2377}}},
};

TEST(Navigation3Files, EveryCataloguedFileReadsWithItsCounts) {
  const auto entries = catalogue();
  if (entries.empty()) GTEST_SKIP() << "shared data not found (set KINEPOST_DATA_DIR)";
  ASSERT_GE(entries.size(), 60u) << "catalogue rows not recognised";
  int read = 0;
  for (CatalogueEntry e : entries) {
    SCOPED_TRACE(e.path);
    if (const auto c = CATALOGUE_CORRECTIONS.find(e.path); c != CATALOGUE_CORRECTIONS.end()) {
      e.ephemerides = c->second;
    }
    const auto path = testing::data_file(e.path);
    ASSERT_TRUE(path.has_value());
    const auto text = testing::file_text(*path);
    ASSERT_TRUE(text.has_value()) << "cannot unpack";
    NavData nav;
    const NavFileSummary s = read_navigation_text(*text, nav);
    ++read;
    if (e.damaged) {
      EXPECT_FALSE(s.rejected.empty());
      EXPECT_TRUE(nav.ephemerides.empty() && nav.broadcast.kepler.empty() &&
                  nav.broadcast.glonass.empty());
      // Through the run's reader too: nothing stored, no crash.
      ObsList obs;
      NavData run_nav;
      EXPECT_EQ(read_rinex_texts({*text}, obs, run_nav), 0);
      EXPECT_TRUE(run_nav.ephemerides.empty() && run_nav.broadcast.kepler.empty());
      continue;
    }
    ASSERT_EQ(s.rejected, "");
    EXPECT_EQ(s.damaged, 0);
    for (int k = 0; k < 7; ++k) {
      const char letter = LETTERS[k];
      const auto it = e.ephemerides.find(letter);
      const int expected = it != e.ephemerides.end() ? it->second : 0;
      if (!e.ephemerides.empty()) {
        EXPECT_EQ(s.records[static_cast<std::size_t>(k)], expected) << letter;
      }
    }
    int eph = 0;
    for (const int n : s.records) eph += n;
    const auto expect_count = [](int expected, int got, const char* what) {
      if (expected >= 0) {
        EXPECT_EQ(got, expected) << what;
      }
    };
    expect_count(e.eph, eph, "EPH");
    expect_count(e.ion, s.ionosphere_records, "ION");
    expect_count(e.sto, s.time_offset_records, "STO");
    expect_count(e.eop, s.earth_orientation_records, "EOP");
    EXPECT_GT(eph, 0);
    // Every record of the five systems is stored (RINEX 3 files have no
    // messages that are read past but SBAS and NavIC).
    if (e.eph < 0) {
      for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(s.stored[static_cast<std::size_t>(k)], s.records[static_cast<std::size_t>(k)])
            << LETTERS[k];
      }
    }
    // Every TIME SYSTEM CORR line of the header is kept.
    const auto header_end = text->find("END OF HEADER");
    std::size_t corrections = 0;
    for (auto at = text->find("TIME SYSTEM CORR"); at < header_end;
         at = text->find("TIME SYSTEM CORR", at + 1)) {
      ++corrections;
    }
    EXPECT_EQ(nav.broadcast.time_corrections.size(), corrections);
    // What is stored has its satellite in range and its clock and orbit
    // epochs in one time scale (some files hold test records of C16 with
    // orbits that are no orbits; their epochs still agree).
    for (const KeplerEphemeris& k : nav.broadcast.kepler) {
      EXPECT_GE(satellite_index(k.satellite), 0);
      EXPECT_GT(k.semi_major_axis, 0.0);
      EXPECT_LT(std::fabs(time_diff_seconds(k.orbit_ref_time, k.clock_ref_time)), 86400.0 * 7);
    }
    for (const GlonassEphemeris& g : nav.broadcast.glonass) {
      const double r = std::hypot(g.position[0], g.position[1], g.position[2]);
      EXPECT_NEAR(r, 25.5e6, 0.5e6);
    }
  }
  EXPECT_EQ(read, static_cast<int>(entries.size()));
}

// ---------------------------------------------------------------------------
// GPS records: RINEX 3 and 4 against RINEX 2

using testing::rinex3_of_rinex2;

void expect_same_bits(const NavData& a, const NavData& b) {
  ASSERT_EQ(a.ephemerides.size(), b.ephemerides.size());
  for (std::size_t i = 0; i < a.ephemerides.size(); ++i) {
    // Ephemeris is padding-free apart from the time fractions' alignment;
    // compare field by field through their bytes.
    const Ephemeris& x = a.ephemerides[i];
    const Ephemeris& y = b.ephemerides[i];
    const auto same_time = [](const GnssTime& p, const GnssTime& q) {
      return p.seconds == q.seconds && std::memcmp(&p.fraction, &q.fraction, sizeof(double)) == 0;
    };
    EXPECT_TRUE(same_time(x.orbit_ref_time, y.orbit_ref_time) &&
                same_time(x.clock_ref_time, y.clock_ref_time) &&
                same_time(x.transmit_time, y.transmit_time))
        << i;
    EXPECT_EQ(x.prn, y.prn);
    EXPECT_EQ(x.issue_ephemeris, y.issue_ephemeris);
    EXPECT_EQ(x.issue_clock, y.issue_clock);
    EXPECT_EQ(x.accuracy, y.accuracy);
    EXPECT_EQ(x.health, y.health);
    const double* px = &x.semi_major_axis;
    const double* py = &y.semi_major_axis;
    constexpr int DOUBLES = 20;  // semi_major_axis .. group_delay
    static_assert(offsetof(Ephemeris, group_delay) - offsetof(Ephemeris, semi_major_axis) ==
                  (DOUBLES - 1) * sizeof(double));
    EXPECT_EQ(std::memcmp(px, py, DOUBLES * sizeof(double)), 0) << "record " << i;
  }
  EXPECT_EQ(std::memcmp(a.iono_params.data(), b.iono_params.data(), sizeof a.iono_params), 0);
}

TEST(Navigation3Gps, SameEphemerisBitsAsTheRinex2Reader) {
  const char* const files[] = {"B1_ebre_bell_115km_2002030/brdc0300.02n",
                               "C1_usno_2005020_nav_sp3/brdc0200.05n",
                               "A1_aalborg_8m_2001247/site247j.01n",
                               "C3_arl1_2015200_nav_sp3/arlm2000.15n"};
  int compared = 0;
  for (const char* name : files) {
    SCOPED_TRACE(name);
    const auto path = testing::data_file(name);
    if (!path) continue;
    const std::string text2 = *testing::file_text(*path);
    ObsList obs;
    NavData nav2;
    read_rinex_texts({text2}, obs, nav2);
    ASSERT_GT(nav2.count(), 0);
    for (const bool rinex4 : {false, true}) {
      for (const char* end : {"\n", "\r\n"}) {
        NavData nav3;
        const std::string text3 = rinex3_of_rinex2(text2, rinex4, end);
        read_rinex_texts({text3}, obs, nav3);
        expect_same_bits(nav2, nav3);
        EXPECT_TRUE(nav3.broadcast.kepler.empty());
      }
    }
    ++compared;
  }
  if (compared == 0) GTEST_SKIP() << "RINEX 2 navigation files not found (set KINEPOST_DATA_DIR)";
}

// ---------------------------------------------------------------------------
// Time scales and fields of the other systems

constexpr const char* MIXED_304 =
    "     3.04           N: GNSS NAV DATA    M: MIXED            RINEX VERSION / TYPE\n"
    "BDSA   1.1176D-08  2.9802D-08 -4.1723D-07  6.5565D-07       IONOSPHERIC CORR\n"
    "BDSB   1.2288D+05  0.0000D+00 -2.6214D+05  1.9661D+05       IONOSPHERIC CORR\n"
    "GAL    7.2750D+01  4.6875D-01  1.5778D-02  0.0000D+00       IONOSPHERIC CORR\n"
    "GAUT -1.8626451492D-09 8.881784197D-16 345600 2241          TIME SYSTEM CORR\n"
    "    18                                                      LEAP SECONDS\n"
    "                                                            END OF HEADER\n"
    // BeiDou C01 (GEO): epoch and toe in BDT, week 888.
    "C01 2023 01 08 09 00 00 9.214960737154E-04-3.377742530120E-12 0.000000000000E+00\n"
    "     1.000000000000E+00-6.495000000000E+02-4.188031591183E-09 2.891037306325E+00\n"
    "    -2.135615795851E-05 6.055727135390E-04-8.868519216776E-06 6.493386312485E+03\n"
    "     3.240000000000E+04-1.969747245312E-07-7.139656641986E-01-9.313225746155E-08\n"
    "     1.104824260365E-01 2.746562500000E+02 2.709199931840E+00 5.401296414247E-09\n"
    "     5.175215568501E-10 0.000000000000E+00 8.880000000000E+02 0.000000000000E+00\n"
    "     2.000000000000E+00 0.000000000000E+00-4.700000000000E-09-1.000000000000E-08\n"
    "     3.240000000000E+04 3.000000000000E+00\n"
    // Galileo E02 from F/NAV (data sources 258), D exponents, no blanks between fields.
    "E02 2019 06 06 22 50 00 6.366270827129D-05 1.719513420539D-12 0.000000000000D+00\n"
    "     7.300000000000D+01 1.049375000000D+02 2.306167489704D-09-6.882583138871D-01\n"
    "     4.980713129044D-06 1.261847792193D-04 1.181103289127D-05 5.440612405777D+03\n"
    "     4.278000000000D+05-5.401670932770D-08 7.354717244466D-01 1.247972249985D-07\n"
    "     9.880244040051D-01 1.005625000000D+02 1.196084944939D+00-5.081997399876D-09\n"
    "    -1.957224383395D-10 2.580000000000D+02 2.056000000000D+03\n"
    "     3.120000000000D+00 0.000000000000D+00-3.259629011154D-09 0.000000000000D+00\n"
    "     4.278650000000D+05\n"
    // GLONASS R04: epoch in UTC, state in km.
    "R04 2019 06 06 21 15 00 3.091366961598E-04 9.094947017729E-13 4.212000000000E+05\n"
    "    -4.091441894531E+03-1.242310523987E+00 9.313225746155E-10 0.000000000000E+00\n"
    "     1.900038037109E+04 1.890688896179E+00 9.313225746155E-10 6.000000000000E+00\n"
    "     1.653417626953E+04-2.484695434570E+00-2.793967723846E-09 0.000000000000E+00\n"
    "     1.830000000000E+02-2.793967723846E-09 3.000000000000E+00 0.000000000000E+00\n"
    // QZSS written "J 1", SBAS and NavIC read past.
    "J 1 2014 04 23 00 00 00-2.526212483644D-05-1.136868377216D-13 0.000000000000D+00\n"
    "     1.690000000000D+02-2.306250000000D+02 1.731100342930D-09 2.236020113897D+00\n"
    "    -7.260218262672D-06 7.522664405406D-02-1.054257154465D-06 6.493372314453D+03\n"
    "     2.592000000000D+05-3.250315785408D-06-1.096224040099D+00 1.173466444016D-06\n"
    "     7.164891617887D-01-1.578125000000D+02-1.578440681190D+00 2.350098182255D-09\n"
    "    -1.710785542429D-09 2.000000000000D+00 1.789000000000D+03 1.000000000000D+00\n"
    "     2.800000000000D+00 1.000000000000D+00-4.656612873077D-09 1.690000000000D+02\n"
    "     2.574180000000D+05 0.000000000000D+00\n"
    "S24 2019 06 06 22 19 12 0.000000000000E+00 0.000000000000E+00 4.238220000000E+05\n"
    "     4.080336000000E+04 0.000000000000E+00 0.000000000000E+00 6.300000000000E+01\n"
    "     1.416152000000E+04 0.000000000000E+00 0.000000000000E+00 4.096000000000E+03\n"
    "     0.000000000000E+00 0.000000000000E+00 0.000000000000E+00 1.000000000000E+00\n";

TEST(Navigation3Fields, TimeScalesUnitsAndMessages) {
  NavData nav;
  const NavFileSummary s = read_navigation_text(MIXED_304, nav);
  ASSERT_EQ(s.rejected, "");
  EXPECT_EQ(s.damaged, 0);
  EXPECT_EQ(s.records[5], 1);  // S24 read past
  EXPECT_EQ(s.stored[5], 0);
  EXPECT_FALSE(s.gps_ionosphere);  // no GPS records, no GPS coefficients
  ASSERT_EQ(nav.broadcast.kepler.size(), 3u);
  ASSERT_EQ(nav.broadcast.glonass.size(), 1u);
  EXPECT_EQ(nav.broadcast.leap_seconds, 18);

  // Sorted by dense index: Galileo, BeiDou, QZSS.
  const KeplerEphemeris& e = nav.broadcast.kepler[0];
  const KeplerEphemeris& c = nav.broadcast.kepler[1];
  const KeplerEphemeris& j = nav.broadcast.kepler[2];
  EXPECT_EQ(e.satellite, (Satellite{GnssSystem::Galileo, 2}));
  EXPECT_EQ(c.satellite, (Satellite{GnssSystem::BeiDou, 1}));
  EXPECT_EQ(j.satellite, (Satellite{GnssSystem::Qzss, 1}));

  // BeiDou: BDT week 888, 32400 s is Sunday 09:00:00 BDT = 09:00:14 GPS.
  EXPECT_EQ(c.message, NavMessage::D2);
  const GnssTime bdt_epoch = time_from_calendar({2023, 1, 8, 9, 0, 14});
  EXPECT_EQ(c.clock_ref_time.seconds, bdt_epoch.seconds);
  EXPECT_EQ(c.orbit_ref_time.seconds, bdt_epoch.seconds);
  EXPECT_EQ(c.orbit_ref_seconds, 32400.0);
  EXPECT_EQ(c.issue, 1);
  EXPECT_EQ(c.issue_clock, 3);
  EXPECT_EQ(c.group_delays[0], -4.7e-9);
  EXPECT_EQ(c.group_delays[1], -1.0e-8);

  // Galileo: GST week = GPS week; F/NAV from the data sources.
  EXPECT_EQ(e.message, NavMessage::Fnav);
  EXPECT_EQ(e.data_sources, 258);
  EXPECT_EQ(e.orbit_ref_time.seconds, time_from_gps_week(2056, 427800.0).seconds);
  EXPECT_DOUBLE_EQ(e.semi_major_axis, 5.440612405777e3 * 5.440612405777e3);
  EXPECT_EQ(e.group_delays[0], -3.259629011154e-9);
  EXPECT_EQ(e.accuracy, 3.12);

  // QZSS with the blank in its number; GPS week and time scale.
  EXPECT_EQ(j.message, NavMessage::Lnav);
  EXPECT_EQ(j.orbit_ref_time.seconds, time_from_gps_week(1789, 259200.0).seconds);
  EXPECT_EQ(j.issue_clock, 169);

  // GLONASS: UTC epoch + 18 s; km to m; channel and health.
  const GlonassEphemeris& g = nav.broadcast.glonass[0];
  EXPECT_EQ(g.slot, 4);
  EXPECT_EQ(g.ref_time.seconds, time_from_calendar({2019, 6, 6, 21, 15, 18}).seconds);
  EXPECT_DOUBLE_EQ(g.position[0], -4.091441894531e6);
  EXPECT_DOUBLE_EQ(g.velocity[1], 1.890688896179e3);
  EXPECT_DOUBLE_EQ(g.acceleration[2], -2.793967723846e-6);
  EXPECT_EQ(g.frequency_channel, 6);
  EXPECT_EQ(g.clock_bias, 3.091366961598e-4);

  const auto& iono = nav.broadcast.ionosphere;
  EXPECT_TRUE(iono[static_cast<int>(GnssSystem::BeiDou)].present);
  EXPECT_EQ(iono[static_cast<int>(GnssSystem::BeiDou)].coefficients[4], 1.2288e5);
  EXPECT_EQ(iono[static_cast<int>(GnssSystem::Galileo)].coefficients[0], 72.75);
  EXPECT_FALSE(iono[static_cast<int>(GnssSystem::Gps)].present);

  ASSERT_EQ(nav.broadcast.time_corrections.size(), 1u);
  const TimeSystemCorrection& t = nav.broadcast.time_corrections[0];
  EXPECT_EQ(std::string(t.type.data(), 4), "GAUT");
  EXPECT_EQ(t.a0, -1.8626451492e-09);
  EXPECT_EQ(t.a1, 8.881784197e-16);
  EXPECT_EQ(t.reference_seconds, 345600);
  EXPECT_EQ(t.reference_week, 2241);
}

TEST(Navigation3Fields, GlonassEpochWithoutLeapSecondLineUsesTheTable) {
  std::string text(MIXED_304);
  const auto at = text.find("    18      ");
  text.erase(at, text.find('\n', at) + 1 - at);
  NavData nav;
  read_navigation_text(text, nav);
  ASSERT_EQ(nav.broadcast.glonass.size(), 1u);
  EXPECT_EQ(nav.broadcast.glonass[0].ref_time.seconds,
            time_from_calendar({2019, 6, 6, 21, 15, 18}).seconds);
}

// Damage inside records: each bad record is dropped and counted, the
// records around it stay; a file with lines before its version line is
// refused whole.
TEST(Navigation3Fields, DamagedRecordsAreDroppedAlone) {
  const std::string text(MIXED_304);
  struct Case {
    const char* what;
    std::string from, to;
    int kepler, glonass, damaged;
  };
  const Case cases[] = {
      {"not a number", "2.891037306325E+00", "nan               ", 2, 1, 1},
      {"line cut", "     3.240000000000E+04 3.000000000000E+00\n", "", 2, 1, 1},
      {"junk inside", "     4.278650000000D+05\n",
       "1400 230 1540 3643 1550\n     4.278650000000D+05\n", 2, 1, 1},
      {"slot out of range", "R04 2019", "R44 2019", 3, 0, 1},
      {"unreadable epoch", "J 1 2014 04 23", "J 1 20x4 04 23", 2, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = text;
    const auto at = damaged.find(c.from);
    ASSERT_NE(at, std::string::npos);
    damaged.replace(at, c.from.size(), c.to);
    NavData nav;
    const NavFileSummary s = read_navigation_text(damaged, nav);
    EXPECT_EQ(static_cast<int>(nav.broadcast.kepler.size()), c.kepler);
    EXPECT_EQ(static_cast<int>(nav.broadcast.glonass.size()), c.glonass);
    EXPECT_EQ(s.damaged, c.damaged);
  }
  ObsList obs;
  NavData nav;
  read_rinex_texts({"comment line" + std::string(48, ' ') + "COMMENT\n" + text}, obs, nav);
  EXPECT_TRUE(nav.broadcast.kepler.empty());
  EXPECT_TRUE(nav.broadcast.glonass.empty());
}

TEST(Navigation3Fields, RepeatedRecordsFromTwoFilesAreKeptOnce) {
  ObsList obs;
  NavData nav;
  read_rinex_texts({MIXED_304, MIXED_304}, obs, nav);
  EXPECT_EQ(nav.broadcast.kepler.size(), 3u);
  EXPECT_EQ(nav.broadcast.glonass.size(), 1u);
}

// RINEX 4: the stored messages, the ION records and the header leap seconds
// of the hour of KMS3 (EPH LNAV, FDMA, INAV, FNAV, D1, D2, SBAS).
TEST(Navigation3Files, Rinex4IonosphereRecordsAreStored) {
  KINEPOST_REQUIRE_DATA(
      path,
      "E1_rinex3_real_stations/KMS300DNK_2022-159_RINEX4/KMS300DNK_R_20221591000_01H_MN.rnx.gz");
  const auto text = testing::file_text(path);
  ASSERT_TRUE(text);
  NavData nav;
  const NavFileSummary s = read_navigation_text(*text, nav);
  ASSERT_EQ(s.rejected, "");
  EXPECT_TRUE(s.gps_ionosphere);
  EXPECT_EQ(nav.iono_params[0], 1.024454832077e-08);
  EXPECT_EQ(nav.iono_params[7], -5.898240000000e+05);
  const auto& bds = nav.broadcast.ionosphere[static_cast<int>(GnssSystem::BeiDou)];
  EXPECT_TRUE(bds.present);
  EXPECT_EQ(bds.coefficients[0], 2.142041921616e-08);
  const auto& gal = nav.broadcast.ionosphere[static_cast<int>(GnssSystem::Galileo)];
  EXPECT_EQ(gal.coefficients[1], 5.390625e-01);
  int inav = 0, fnav = 0, d1 = 0, d2 = 0;
  for (const KeplerEphemeris& k : nav.broadcast.kepler) {
    inav += k.message == NavMessage::Inav;
    fnav += k.message == NavMessage::Fnav;
    d1 += k.message == NavMessage::D1;
    d2 += k.message == NavMessage::D2;
  }
  EXPECT_GT(inav, 0);
  EXPECT_GT(fnav, 0);
  EXPECT_GT(d1, 0);
  EXPECT_GT(d2, 0);
  EXPECT_GT(nav.broadcast.glonass.size(), 0u);
  EXPECT_GT(s.records[5], 0);  // SBAS read past
  EXPECT_EQ(s.stored[5], 0);
}

}  // namespace
}  // namespace kinepost

namespace kinepost {
namespace {

// RINEX 2 GLONASS navigation: every record of both files of the Dutch
// snippets, epochs in UTC moved by the 18 leap seconds of 2021 (neither
// header has a LEAP SECONDS line), nothing for the GPS list.
TEST(Navigation3Files, Rinex2GlonassFilesAreRead) {
  struct Case {
    const char* path;
    int records;
  };
  for (const Case& c : {Case{"B2_netherlands_35km_2021001_snippets/amel0010.21g", 6},
                        Case{"B2_netherlands_35km_2021001_snippets/dlf10010.21g", 7}}) {
    SCOPED_TRACE(c.path);
    KINEPOST_REQUIRE_DATA(path, c.path);
    const auto text = testing::file_text(path);
    NavData nav;
    const NavFileSummary s = read_navigation_text(*text, nav);
    ASSERT_EQ(s.rejected, "");
    EXPECT_EQ(s.damaged, 0);
    EXPECT_EQ(s.records[1], c.records);
    EXPECT_TRUE(nav.ephemerides.empty());
    EXPECT_FALSE(s.gps_ionosphere);
    ASSERT_FALSE(nav.broadcast.glonass.empty());
    const GlonassEphemeris& g = nav.broadcast.glonass.front();
    CalendarEpoch utc{};
    time_to_calendar(time_add_seconds(g.ref_time, -18.0), utc);
    EXPECT_EQ(utc[4], 45.0);  // slot 1 at 23:45:00 UTC in both files
    EXPECT_EQ(utc[5], 0.0);
  }
}

}  // namespace
}  // namespace kinepost

namespace kinepost {
namespace {

// A gzipped daily file read by path goes through the run's input layers
// into the same lists as its text read in memory.
TEST(Navigation3Files, CompressedFileByPathGivesTheSameLists) {
  KINEPOST_REQUIRE_DATA(path,
                        "E5_tlse_nist_2023001_mgex_sp3/BRDC00IGS_R_20230010000_01D_MN.rnx.gz");
  NavData from_text;
  read_navigation_text(*testing::file_text(path), from_text);
  ObsList obs;
  NavData from_path;
  read_rinex_files({path.string()}, obs, from_path);
  EXPECT_GT(from_path.broadcast.kepler.size(), 1000u);
  EXPECT_EQ(from_path.ephemerides.size(), from_text.ephemerides.size());
  EXPECT_EQ(from_path.broadcast.kepler.size(), from_text.broadcast.kepler.size());
  EXPECT_EQ(from_path.broadcast.glonass.size(), from_text.broadcast.glonass.size());
  EXPECT_EQ(from_path.iono_params, from_text.iono_params);
}

}  // namespace
}  // namespace kinepost
