// Behaviour of the RINEX 2 reader on small hand-made files: header and
// body layouts, the C1/P1 rule, event records, the limits of the tables,
// navigation records, the order of the lists and the recovery paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/gtime.hpp"
#include "rinex/rinex.hpp"
#include "rinex/rinex_detail.hpp"

namespace kinepost {
namespace {

std::string fixture_path(const std::string& name) {
  return std::string(KINEPOST_RINEX_FIXTURES) + "/" + name;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

GnssTime calendar(double y, double mo, double d, double h, double mi, double s) {
  return time_from_calendar(CalendarEpoch{y, mo, d, h, mi, s});
}

bool same_time(const GnssTime& a, const GnssTime& b) {
  return a.seconds == b.seconds && a.fraction == b.fraction;
}

const ObsRecord* find_record(const ObsList& obs, const GnssTime& t, int prn, int receiver = 1,
                             GnssSystem system = GnssSystem::Gps) {
  for (const ObsRecord& r : obs.records) {
    if (same_time(r.time, t) && r.prn == prn && r.receiver == receiver && r.system == system) {
      return &r;
    }
  }
  return nullptr;
}

// A header line: text in columns 0-59, label from column 60.
std::string header_line(const std::string& text, const std::string& label) {
  std::string line = text;
  line.resize(60, ' ');
  return line + label + "\n";
}

std::string obs_header(const std::string& types_text) {
  return header_line("     2.11           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE") +
         header_line(types_text, "# / TYPES OF OBSERV") + header_line("", "END OF HEADER");
}

// Epoch line for whole seconds: " yy mm dd hh mi ss.sssssss  f nnn" + entries.
std::string epoch_line(int minute, double second, int flag, int count, const std::string& entries) {
  char buf[64];
  std::snprintf(buf, sizeof buf, " 10  3  5  0 %2d%11.7f  %1d%3d", minute, second, flag, count);
  return std::string(buf) + entries + "\n";
}

// ---------------------------------------------------------------------------

// Ten codes: the tenth (L1) is the first code of the continuation line, so
// each satellite has two data lines and L1 is the first field of the second;
// P1 feeds the L1 pseudorange when there is no C1 column.
TEST(ObservationLayout, TenCodesFourteenSatellitesAndMixedEpoch) {
  ObsList obs;
  NavData nav;
  const int epochs = read_rinex_files({fixture_path("ten_codes_p1_14sats.10o")}, obs, nav);
  ASSERT_EQ(epochs, 2);
  ASSERT_EQ(obs.count(), 17);  // 14 + G05, R12 and G17
  const GnssTime t0 = calendar(2010, 3, 5, 0, 0, 0);
  for (int prn = 1; prn <= 14; ++prn) {
    const ObsRecord* r = find_record(obs, t0, prn);
    ASSERT_NE(r, nullptr) << "PRN " << prn;
    EXPECT_EQ(r->pseudorange[0], 20000000.0 + prn * 1000 + 0.25) << "P1 without C1";
    EXPECT_EQ(r->pseudorange[1], 20000000.0 + prn * 1000 + 5.5);
    EXPECT_EQ(r->phase[1], 85000000.0 + prn + 0.5);
    if (prn != 3) {
      EXPECT_EQ(r->phase[0], 110000000.0 + prn + 0.125);
    }
  }
  // Entries 13 and 14 stand on the epoch's continuation line (columns 32, 35).
  EXPECT_NE(find_record(obs, t0, 13), nullptr);
  EXPECT_NE(find_record(obs, t0, 14), nullptr);
  // Loss-of-lock digits: L2 of G01 is 1; L1 of G02 is 5 (bit 0 set), of G04 4 (clear).
  EXPECT_EQ(find_record(obs, t0, 1)->lock_lost[1], 1);
  EXPECT_EQ(find_record(obs, t0, 1)->lock_lost[0], 0);
  EXPECT_EQ(find_record(obs, t0, 2)->lock_lost[0], 1);
  EXPECT_EQ(find_record(obs, t0, 4)->lock_lost[0], 0);
  // G03 writes its L1 as 0.000 with a loss-of-lock digit 1: absent, and the
  // digit is not looked at.
  EXPECT_EQ(find_record(obs, t0, 3)->phase[0], 0.0);
  EXPECT_EQ(find_record(obs, t0, 3)->lock_lost[0], 0);

  // Mixed epoch G05 R12 G17: R12 is a GLONASS record, sorted after the GPS
  // records of the epoch.
  const GnssTime t1 = calendar(2010, 3, 5, 0, 0, 30);
  const ObsRecord* g17 = find_record(obs, t1, 17);
  ASSERT_NE(g17, nullptr);
  EXPECT_EQ(g17->pseudorange[0], 21017000.25);
  EXPECT_EQ(g17->phase[0], 111000017.125);
  EXPECT_NE(find_record(obs, t1, 5), nullptr);
  EXPECT_EQ(find_record(obs, t1, 12), nullptr);
  const ObsRecord* r12 = find_record(obs, t1, 12, 1, GnssSystem::Glonass);
  ASSERT_NE(r12, nullptr);
  EXPECT_EQ(&obs.records.back(), r12);
}

// Nine codes fill the first type line; the line after it (END OF HEADER) is
// a header line again, not a continuation. With C1 and P1 both listed, C1
// feeds the L1 pseudorange and P1 is dropped even where C1 is blank. The
// file has CRLF line ends.
TEST(ObservationLayout, NineCodesC1BeforeP1AndCrlf) {
  ObsList obs;
  NavData nav;
  ASSERT_EQ(read_rinex_files({fixture_path("c1_and_p1_nine_codes.10o")}, obs, nav), 1);
  ASSERT_EQ(obs.count(), 2);
  const GnssTime t = calendar(2010, 3, 5, 12, 0, 0);
  const ObsRecord* g7 = find_record(obs, t, 7);
  const ObsRecord* g9 = find_record(obs, t, 9);
  ASSERT_TRUE(g7 && g9);
  EXPECT_EQ(g7->pseudorange[0], 22000000.125);
  EXPECT_EQ(g7->phase[0], 115000000.25);
  EXPECT_EQ(g7->lock_lost[0], 1);
  EXPECT_EQ(g7->phase[1], 89000000.5);
  EXPECT_EQ(g7->pseudorange[1], 22000003.75);
  EXPECT_EQ(g9->pseudorange[0], 0.0);  // C1 blank: P1 is not used
  EXPECT_EQ(g9->phase[0], 116000000.25);
  EXPECT_EQ(g9->phase[1], 0.0);
  EXPECT_EQ(g9->lock_lost[1], 0);
}

// Regression: event records (flag 2-5) were read as satellite data, so their
// comment lines swallowed the following real epoch; flag-6 cycle-slip
// records added duplicate observations.
TEST(ObservationLayout, EventRecordsInsideTheBody) {
  ObsList obs;
  NavData nav;
  ASSERT_EQ(read_rinex_files({fixture_path("event_records.05o")}, obs, nav), 4);
  ASSERT_EQ(obs.count(), 6);
  const GnssTime t1 = calendar(2005, 3, 24, 13, 10, 0);
  const GnssTime t2 = calendar(2005, 3, 24, 13, 11, 0);
  const GnssTime t3 = calendar(2005, 3, 24, 13, 11, 30);
  const GnssTime t4 = calendar(2005, 3, 24, 13, 12, 0);
  ASSERT_NE(find_record(obs, t1, 12), nullptr);
  ASSERT_NE(find_record(obs, t1, 9), nullptr);
  // The epoch after the flag-4 block (whose first comment reads as an
  // epoch line naming G07) is kept, with its own values.
  const ObsRecord* after_flag4 = find_record(obs, t2, 12);
  ASSERT_NE(after_flag4, nullptr);
  EXPECT_EQ(after_flag4->pseudorange[0], 21012000.125);
  EXPECT_EQ(after_flag4->phase[0], 105000012.5);
  // The flag-6 record of the same epoch adds nothing.
  EXPECT_EQ(std::count_if(obs.records.begin(), obs.records.end(),
                          [&](const ObsRecord& r) { return same_time(r.time, t2); }),
            1);
  // After the flag-3 block with blank epoch fields.
  const ObsRecord* after_flag3 = find_record(obs, t3, 9);
  ASSERT_NE(after_flag3, nullptr);
  EXPECT_EQ(after_flag3->pseudorange[1], 22009003.5);
  // After flags 5 and 2, a flag-1 epoch (power failure) carries observations.
  EXPECT_NE(find_record(obs, t4, 9), nullptr);
  EXPECT_NE(find_record(obs, t4, 12), nullptr);
  for (const ObsRecord& r : obs.records) {
    EXPECT_NE(r.prn, 7);
  }
}

// Two-digit years: 80 is 1980, 79 is 2079 (so 79 sorts after 80).
TEST(ObservationLayout, TwoDigitYears80And79) {
  ObsList obs;
  NavData nav;
  ASSERT_EQ(read_rinex_files({fixture_path("years_80_79.80o")}, obs, nav), 2);
  ASSERT_EQ(obs.count(), 2);
  EXPECT_TRUE(same_time(obs.records[0].time, calendar(1980, 1, 6, 0, 0, 0)));
  EXPECT_EQ(obs.records[0].prn, 2);
  EXPECT_TRUE(same_time(obs.records[1].time, calendar(2079, 12, 31, 23, 59, 59.5)));
  EXPECT_EQ(obs.records[1].time.fraction, 0.5);
  EXPECT_EQ(obs.records[1].phase[0], 100000000.25);
}

// Regression: a header with more than 32 codes wrote beyond the code table;
// now the codes past 32 are read past (seven data lines per satellite here)
// and the next epoch is still aligned.
TEST(ObservationLayout, MoreThan32CodesStayAligned) {
  ObsList obs;
  NavData nav;
  ASSERT_EQ(read_rinex_files({fixture_path("codes_34.10o")}, obs, nav), 2);
  ASSERT_EQ(obs.count(), 3);
  for (const ObsRecord& r : obs.records) {
    EXPECT_EQ(r.pseudorange[0], 20000000.0 + r.prn + 0.5) << "C1 is code 32 of 34";
    EXPECT_EQ(r.phase[0], 0.0) << "L1 is code 33: beyond the table";
    EXPECT_EQ(r.pseudorange[1], 0.0);
  }
  EXPECT_NE(find_record(obs, calendar(2010, 3, 5, 1, 0, 1), 5), nullptr);
}

// Regression: an epoch of more than 128 entries wrote beyond the satellite
// table; now entries past 128 are read past without records.
TEST(ObservationLayout, MoreThan128EntriesStayAligned) {
  ObsList obs;
  NavData nav;
  ASSERT_EQ(read_rinex_files({fixture_path("entries_130.10o")}, obs, nav), 2);
  ASSERT_EQ(obs.count(), 129);
  int first_epoch = 0;
  for (const ObsRecord& r : obs.records) {
    if (same_time(r.time, calendar(2010, 3, 5, 2, 0, 0))) {
      ++first_epoch;
      EXPECT_LT(r.pseudorange[0], 20000128.0) << "entries 129 and 130 are not stored";
      EXPECT_EQ(r.prn, static_cast<int>(r.pseudorange[0] - 20000000.0) % 32 + 1);
    }
  }
  EXPECT_EQ(first_epoch, 128);
  const ObsRecord* next = find_record(obs, calendar(2010, 3, 5, 2, 0, 1), 6);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->pseudorange[0], 21000000.5);
}

// A line of more than 255 characters is taken as two lines: the epoch line
// written behind 255 characters of comment on one physical line is read.
TEST(ObservationLayout, LongLineIsReadInPiecesOf255) {
  const std::string text = obs_header("     1    C1") + std::string(255, 'x') +
                           epoch_line(0, 0.0, 0, 1, "G 8") + "  20000000.500\n";
  ObsList obs;
  NavData nav;
  ASSERT_EQ(read_rinex_texts({text}, obs, nav), 1);
  EXPECT_EQ(obs.records[0].prn, 8);
  EXPECT_EQ(obs.records[0].pseudorange[0], 20000000.5);
}

// Header lines of 60 characters or fewer carry no label: an "END OF HEADER"
// written at column 0 does not end the header, nor does a label left of
// column 60.
TEST(ObservationLayout, HeaderLabelsOnlyFromColumn60) {
  const std::string body = epoch_line(0, 0.0, 0, 1, "G 8") + "  20000000.500\n";
  const std::string head =
      header_line("     2.11           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE") +
      header_line("     1    C1", "# / TYPES OF OBSERV");
  ObsList obs;
  NavData nav;
  EXPECT_EQ(read_rinex_texts({head + "END OF HEADER\n" + body}, obs, nav), 0);
  EXPECT_EQ(read_rinex_texts({head + "END OF HEADER" + std::string(70, ' ') + "\n" + body}, obs,
                             nav),
            0);
  EXPECT_EQ(read_rinex_texts({head + header_line("", "END OF HEADER") + body}, obs, nav), 1);
}

// The text of a line ends at a NUL byte, as a C line buffer sees it: the
// values behind it are absent.
TEST(ObservationLayout, NulByteEndsTheLine) {
  std::string data = "  20000000.500    20000003.500\n";
  data[14] = '\0';
  const std::string text =
      obs_header("     2    C1    P2") + epoch_line(0, 0.0, 0, 1, "G 8") + data;
  ObsList obs;
  NavData nav;
  ASSERT_EQ(read_rinex_texts({text}, obs, nav), 1);
  EXPECT_EQ(obs.records[0].pseudorange[0], 20000000.5);
  EXPECT_EQ(obs.records[0].pseudorange[1], 0.0);
}

// Values that are no number of an observation ("nan", "inf") are absent,
// like blanks, so that a value different from zero always is one.
TEST(ObservationLayout, NonFiniteValuesAreAbsent) {
  const std::string text = obs_header("     3    C1    L1    P2") +
                           epoch_line(0, 0.0, 0, 1, "G 8") + "           nan  " +
                           "           inf1 " + "  20000003.500\n";
  ObsList obs;
  NavData nav;
  ASSERT_EQ(read_rinex_texts({text}, obs, nav), 1);
  EXPECT_EQ(obs.records[0].pseudorange[0], 0.0);
  EXPECT_EQ(obs.records[0].phase[0], 0.0);
  EXPECT_EQ(obs.records[0].lock_lost[0], 0);
  EXPECT_EQ(obs.records[0].pseudorange[1], 20000003.5);
}

// ---------------------------------------------------------------------------
// Navigation

// Every field of an ephemeris against the numbers written in the file; the
// second record lacks its last orbit line and is not stored; without
// "ION ALPHA" the alphas are the defaults even though "ION BETA" is there.
TEST(Navigation, FieldMappingMissingLastLineAndIonosphereDefaults) {
  ObsList obs;
  NavData nav;
  EXPECT_EQ(read_rinex_files({fixture_path("nav_last_line_missing.10n")}, obs, nav), 0);
  ASSERT_EQ(nav.count(), 1);
  const Ephemeris& e = nav.ephemerides[0];
  EXPECT_EQ(e.prn, 7);
  EXPECT_TRUE(same_time(e.clock_ref_time, calendar(2010, 3, 5, 2, 0, 0)));
  EXPECT_EQ(e.clock_bias, -.864197523084e-03);
  EXPECT_EQ(e.clock_drift, -.454747350886e-11);
  EXPECT_EQ(e.clock_drift_rate, 0.0);
  EXPECT_EQ(e.issue_ephemeris, 107);
  EXPECT_EQ(e.radius_sin, -.138750000000e+02);
  EXPECT_EQ(e.mean_motion_delta, .450000000000e-08);
  EXPECT_EQ(e.mean_anomaly, .570000000000e+00);
  EXPECT_EQ(e.latitude_cos, -.410000000000e-06);
  EXPECT_EQ(e.eccentricity, .120551300934e-01);
  EXPECT_EQ(e.latitude_sin, .368000000000e-05);
  EXPECT_EQ(e.semi_major_axis, .515375120926e+04 * .515375120926e+04);
  EXPECT_EQ(e.orbit_ref_seconds, 180000.0);
  EXPECT_TRUE(same_time(e.orbit_ref_time, time_from_gps_week(1573, 180000.0)));
  EXPECT_EQ(e.inclination_cos, .930000000000e-08);
  EXPECT_EQ(e.node_longitude, -.123600000000e+01);
  EXPECT_EQ(e.inclination_sin, .260000000000e-06);
  EXPECT_EQ(e.inclination, .944700000000e+00);
  EXPECT_EQ(e.radius_cos, .300218750000e+03);
  EXPECT_EQ(e.perigee_argument, -.199940000000e+01);
  EXPECT_EQ(e.node_rate, -.870000000000e-08);
  EXPECT_EQ(e.inclination_rate, -.650000000000e-10);
  EXPECT_EQ(e.accuracy, 2);
  EXPECT_EQ(e.health, 0);
  EXPECT_EQ(e.group_delay, -.186264514923e-08);
  EXPECT_EQ(e.issue_clock, 363);
  EXPECT_TRUE(same_time(e.transmit_time, time_from_gps_week(1573, 177600.0)));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(nav.iono_params[static_cast<std::size_t>(i)],
              DEFAULT_IONO_PARAMS[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(nav.iono_params[4], .1167e+06);
  EXPECT_EQ(nav.iono_params[5], -.2458e+06);
  EXPECT_EQ(nav.iono_params[6], -.6554e+05);
  EXPECT_EQ(nav.iono_params[7], .1573e+07);
}

// The same ephemerides in two files are kept once; the order is time of
// ephemeris, then PRN; the ionosphere coefficients are the last file's.
TEST(Navigation, TwoFilesWithTheSameEphemerides) {
  ObsList obs;
  NavData nav;
  read_rinex_files({fixture_path("nav_last_line_missing.10n"), fixture_path("nav_three.10n"),
                    fixture_path("nav_three.10n")},
                   obs, nav);
  ASSERT_EQ(nav.count(), 3);
  EXPECT_EQ(nav.ephemerides[0].prn, 7);
  EXPECT_EQ(nav.ephemerides[0].orbit_ref_seconds, 180000.0);
  EXPECT_EQ(nav.ephemerides[1].prn, 13);
  EXPECT_EQ(nav.ephemerides[2].prn, 7);
  EXPECT_EQ(nav.ephemerides[2].orbit_ref_seconds, 187200.0);
  EXPECT_EQ(nav.iono_params[0], .1118e-07);
  EXPECT_EQ(nav.iono_params[4], .1167e+06);
}

// Duplicates are ephemerides of one PRN whose reference time lies within
// 1 ms of the last one kept; 2 ms after it, one is kept again.
TEST(Navigation, DuplicateToleranceIsOneMillisecond) {
  NavData nav;
  auto eph = [](int prn, double toe) {
    Ephemeris e;
    e.prn = prn;
    e.orbit_ref_time = time_from_gps_week(1573, toe);
    return e;
  };
  nav.ephemerides = {eph(3, 7200.0005), eph(4, 7300.0), eph(3, 7200.0), eph(3, 7200.002)};
  sort_unique_ephemerides(nav);
  ASSERT_EQ(nav.count(), 3);
  EXPECT_EQ(nav.ephemerides[0].prn, 3);
  EXPECT_EQ(nav.ephemerides[0].orbit_ref_time.fraction, 0.0);
  EXPECT_EQ(nav.ephemerides[1].prn, 3);
  EXPECT_NEAR(nav.ephemerides[1].orbit_ref_time.fraction, 0.002, 1e-12);
  EXPECT_EQ(nav.ephemerides[2].prn, 4);
}

// ---------------------------------------------------------------------------
// Runs

// Receivers are numbered over the observation files actually read; a file
// that cannot be opened is reported and skipped; navigation files take no
// number.
TEST(Run, ReceiverNumbersAndOpenErrors) {
  const std::string missing = fixture_path("no_such_file.10o");
  ObsList obs;
  NavData nav;
  ::testing::internal::CaptureStderr();
  const int epochs =
      read_rinex_files({missing, fixture_path("c1_and_p1_nine_codes.10o"),
                        fixture_path("nav_three.10n"), fixture_path("years_80_79.80o")},
                       obs, nav);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "file open error : " + missing + "\n");
  EXPECT_EQ(epochs, 3);
  EXPECT_EQ(nav.count(), 3);
  for (const ObsRecord& r : obs.records) {
    EXPECT_EQ(r.receiver, r.time.seconds > calendar(2000, 1, 1, 0, 0, 0).seconds &&
                                  r.time.seconds < calendar(2011, 1, 1, 0, 0, 0).seconds
                              ? 1
                              : 2);
  }
}

// A new read replaces what the lists held; the ionosphere coefficients stay
// until a navigation file has been read to its end.
TEST(Run, NewReadReplacesTheLists) {
  ObsList obs;
  NavData nav;
  read_rinex_files({fixture_path("nav_three.10n"), fixture_path("years_80_79.80o")}, obs, nav);
  ASSERT_EQ(obs.count(), 2);
  const auto iono = nav.iono_params;
  EXPECT_EQ(read_rinex_files({fixture_path("c1_and_p1_nine_codes.10o")}, obs, nav), 1);
  EXPECT_EQ(obs.count(), 2);
  EXPECT_EQ(obs.records[0].prn, 7);
  EXPECT_EQ(nav.count(), 0);
  EXPECT_EQ(nav.iono_params, iono);
}

// With no names the reader takes one file from the standard input.
TEST(Run, NoNamesReadsStandardInput) {
  ASSERT_NE(std::freopen(fixture_path("event_records.05o").c_str(), "r", stdin), nullptr);
  ObsList obs;
  NavData nav;
  EXPECT_EQ(read_rinex_files({}, obs, nav), 4);
  EXPECT_EQ(obs.count(), 6);
  std::freopen("/dev/null", "r", stdin);
}

// Files that are no GPS observation or navigation file contribute nothing:
// GLONASS navigation, meteorological data, no type line, no END OF HEADER,
// an empty text.
TEST(Run, OtherFilesContributeNothing) {
  const std::string body = epoch_line(0, 0.0, 0, 1, "G 8") + "  20000000.500\n";
  const std::string types = header_line("     1    C1", "# / TYPES OF OBSERV");
  const std::vector<std::string> texts = {
      "",
      header_line("     2.11           G: GLONASS NAV DATA", "RINEX VERSION / TYPE") +
          header_line("", "END OF HEADER"),
      header_line("     2.11           METEOROLOGICAL DATA", "RINEX VERSION / TYPE") + types +
          header_line("", "END OF HEADER") + body,
      types + header_line("", "END OF HEADER") + body,
      header_line("     2.11           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE") +
          types + body,
  };
  for (const std::string& text : texts) {
    ObsList obs;
    NavData nav;
    EXPECT_EQ(read_rinex_texts({text}, obs, nav), 0) << text;
    EXPECT_EQ(obs.count(), 0);
    EXPECT_EQ(nav.count(), 0);
  }
  ObsList obs;
  NavData nav;
  EXPECT_EQ(read_rinex_texts({}, obs, nav), 0);
}

// When an array cannot grow, "rinex.cpp : memory allocation error" goes to
// stderr, that list is emptied, the rest of the file is not read (nor, for
// a navigation file, its ionosphere values taken) and the next file is.
TEST(Run, AllocationFailureEmptiesTheListAndGoesOn) {
  // 2731 epochs of 12 satellites: 32772 records, more than the first 32768.
  std::string big = obs_header("     1    C1");
  std::string entries;
  for (int p = 1; p <= 12; ++p) {
    char entry[8];
    std::snprintf(entry, sizeof entry, "G%2d", p);
    entries += entry;
  }
  for (int e = 0; e < 2731; ++e) {
    big += epoch_line(e / 60 % 60, e % 60, 0, 12, entries);
    for (int p = 1; p <= 12; ++p) big += "  20000000.500\n";
  }
  const std::string small = read_text(fixture_path("years_80_79.80o"));
  const std::string nav_text = read_text(fixture_path("nav_three.10n"));
  const std::string nav_small = read_text(fixture_path("nav_last_line_missing.10n"));
  rinex_detail::ReadLimits limits;
  limits.max_observations = 32768;
  limits.max_ephemerides = 1024;
  ObsList obs;
  NavData nav;
  ::testing::internal::CaptureStderr();
  const int epochs =
      rinex_detail::read_rinex_texts_limited({big, small, nav_small}, obs, nav, limits);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "rinex.cpp : memory allocation error\n");
  EXPECT_EQ(epochs, 2);
  ASSERT_EQ(obs.count(), 2);
  for (const ObsRecord& r : obs.records) {
    EXPECT_EQ(r.receiver, 2);
  }

  // 1025 ephemerides overflow the first 1024.
  const std::size_t body = nav_text.find('\n', nav_text.find("END OF HEADER")) + 1;
  const std::size_t second = nav_text.find("\n13 ", body) + 1;
  std::string many_nav = nav_text.substr(0, body);
  const std::string record = nav_text.substr(body, second - body);
  for (int i = 0; i < 1025; ++i) many_nav += record;
  const auto iono_before = nav.iono_params;
  ::testing::internal::CaptureStderr();
  rinex_detail::read_rinex_texts_limited({many_nav}, obs, nav, limits);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "rinex.cpp : memory allocation error\n");
  EXPECT_EQ(nav.count(), 0);
  EXPECT_EQ(nav.iono_params, iono_before);
  ::testing::internal::CaptureStderr();
  rinex_detail::read_rinex_texts_limited({many_nav.substr(0, many_nav.size() - record.size())}, obs,
                                         nav, limits);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(nav.count(), 1);  // 1024 copies of one ephemeris
}

// ---------------------------------------------------------------------------
// Order of the observation list

ObsRecord record_at(double second, int receiver, int prn) {
  ObsRecord r;
  r.time = calendar(2007, 3, 20, 12, 0, second);
  r.receiver = receiver;
  r.prn = prn;
  return r;
}

// Records stamped 0.04 s apart are one epoch, 0.06 s apart two; within an
// epoch the rover's records come first, each receiver's in PRN order.
TEST(ObservationOrder, EpochToleranceAndOrderWithinEpoch) {
  ObsList obs;
  obs.records = {record_at(0.04, 1, 9), record_at(0.0, 2, 3), record_at(0.04, 2, 1),
                 record_at(0.0, 1, 12), record_at(0.0, 1, 5)};
  EXPECT_EQ(sort_observations(obs), 1);
  const std::vector<std::pair<int, int>> expected = {{1, 5}, {1, 9}, {1, 12}, {2, 1}, {2, 3}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(obs.records[i].receiver, expected[i].first);
    EXPECT_EQ(obs.records[i].prn, expected[i].second);
  }
  obs.records = {record_at(0.06, 1, 3), record_at(0.0, 1, 4)};
  EXPECT_EQ(sort_observations(obs), 2);
  EXPECT_EQ(obs.records[0].prn, 4);
  ObsList empty;
  EXPECT_EQ(sort_observations(empty), 0);
}

// Regression: sorting with the tolerant comparison itself is undefined when
// the times chain (0.00 ~ 0.03 ~ 0.06 but 0.00 < 0.06): std::sort may read
// out of bounds. The list must come out whole, in time order to within the
// tolerance, with the epoch count that a walk over it by the epoch rule gives.
TEST(ObservationOrder, ChainedTimesGiveAWellDefinedOrder) {
  ObsList obs;
  std::vector<std::tuple<double, int, int>> written;
  for (int i = 0; i < 3000; ++i) {
    obs.records.push_back(
        record_at(0.03 * ((i * 7919) % 1000), 1 + (i * 31) % 3, 1 + (i * 13) % 40));
  }
  auto key = [](const ObsRecord& r) {
    return std::make_tuple(r.time.seconds, r.time.fraction, r.receiver, r.prn);
  };
  std::vector<std::tuple<std::int64_t, double, int, int>> before;
  for (const ObsRecord& r : obs.records) before.push_back(key(r));
  const int epochs = sort_observations(obs);
  std::vector<std::tuple<std::int64_t, double, int, int>> after;
  for (const ObsRecord& r : obs.records) after.push_back(key(r));
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(before, after);
  int counted = 0;
  for (std::size_t i = 0; i < obs.records.size();) {
    std::size_t j = i + 1;
    while (j < obs.records.size() &&
           !(time_diff_seconds(obs.records[j].time, obs.records[i].time) > EPOCH_TOLERANCE)) {
      ++j;
    }
    ++counted;
    i = j;
  }
  EXPECT_EQ(epochs, counted);
  for (std::size_t i = 1; i < obs.records.size(); ++i) {
    EXPECT_GE(time_diff_seconds(obs.records[i].time, obs.records[i - 1].time),
              -EPOCH_TOLERANCE - 1e-9);
  }
}

}  // namespace
}  // namespace kinepost
