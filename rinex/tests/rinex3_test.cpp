// RINEX 3.00-3.05 and 4.00 observation files: small texts for the corner
// cases of headers and epochs, and the choice of codes for the four slots
// of a record.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/constants.hpp"
#include "common/gtime.hpp"
#include "rinex/rinex.hpp"

namespace kinepost {
namespace {

// A header line: text in columns 0-59, label from column 60.
std::string hl(const std::string& text, const std::string& label) {
  std::string line = text;
  line.resize(60, ' ');
  return line + label + "\n";
}

// One value field (F14.3, loss-of-lock digit, signal-strength digit).
std::string value(double v, int lli = -1) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%14.3f%c ", v, lli < 0 ? ' ' : static_cast<char>('0' + lli));
  return buf;
}

std::string blank_value() { return std::string(16, ' '); }

// "> 2021 12 21 00 00 30.0000000  0  n" with the given seconds and flag.
std::string epoch(double second, int flag, int count, int minute = 0) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "> 2021 12 21 00 %02d%11.7f  %d%3d", minute, second, flag, count);
  return std::string(buf) + "\n";
}

std::string header(const std::string& version, const std::string& codes,
                   const std::string& extra = "", const std::string& time_system = "GPS") {
  return hl("     " + version + "           OBSERVATION DATA    M", "RINEX VERSION / TYPE") +
         codes +
         hl("  2021    12    21     0     0    0.0000000     " + time_system, "TIME OF FIRST OBS") +
         extra + hl("", "END OF HEADER");
}

const std::string GPS_CODES = hl("G    6 C1C L1C C1W C2W L2W S1C", "SYS / # / OBS TYPES");

// Reads texts; returns the epoch count.
int read(const std::vector<std::string>& texts, ObsList& obs) {
  std::vector<std::string_view> views(texts.begin(), texts.end());
  NavData nav;
  return read_rinex_texts(views, obs, nav);
}

const ObsRecord* find(const ObsList& obs, GnssSystem system, int prn, int nth = 0) {
  for (const ObsRecord& r : obs.records) {
    if (r.system == system && r.prn == prn && nth-- == 0) return &r;
  }
  return nullptr;
}

GnssTime at(int minute, double second) {
  return time_from_calendar({2021, 12, 21, 0, double(minute), second});
}

std::string gps_line(int prn, double base) {
  char id[8];
  std::snprintf(id, sizeof id, "G%02d", prn);
  return std::string(id) + value(base + 0.25) + value(base * 5 + 0.5, 1) + value(base + 1.75) +
         value(base + 2.5) + value(base * 4 + 0.125, 0) + value(45.0) + "\n";
}

// ---------------------------------------------------------------------------
// The slots of GPS: C1C feeds C1 (C1W is P1 and not taken with C1C), L1C the
// L1 phase, one tracking mode (W) both L2 and P2.
TEST(Rinex3Obs, GpsSlotsFromPriorityTable) {
  ObsList obs;
  ASSERT_EQ(read({header("3.04", GPS_CODES) + epoch(0, 0, 2) + gps_line(3, 2e7) +
                  gps_line(11, 2.1e7)},
                 obs),
            1);
  ASSERT_EQ(obs.count(), 2);
  const ObsRecord& r = obs.records[0];
  EXPECT_EQ(r.prn, 3);
  EXPECT_EQ(r.system, GnssSystem::Gps);
  EXPECT_EQ(r.receiver, 1);
  EXPECT_EQ(r.time.seconds, at(0, 0).seconds);
  EXPECT_EQ(r.pseudorange[0], 2e7 + 0.25);
  EXPECT_EQ(r.phase[0], 1e8 + 0.5);
  EXPECT_EQ(r.lock_lost[0], 1);
  EXPECT_EQ(r.pseudorange[1], 2e7 + 2.5);
  EXPECT_EQ(r.phase[1], 8e7 + 0.125);
  EXPECT_EQ(r.lock_lost[1], 0);
  EXPECT_EQ(r.band[0], '1');
  EXPECT_EQ(r.band[1], '2');
}

// Which code feeds each slot, per system, from the header's list alone.
struct SlotCase {
  const char* name;
  std::string codes;      // one SYS / # / OBS TYPES record
  std::string satellite;  // e.g. "E11"
  int values;             // codes on the satellite line: value i is 1000 * (i + 1)
  double l1, l2, c1, p2;  // expected slot values (0 = empty)
  char band1, band2;
  std::string version = "3.04";
};

class SlotChoice : public ::testing::TestWithParam<SlotCase> {};

TEST_P(SlotChoice, TakesTheDocumentedCode) {
  const SlotCase& c = GetParam();
  std::string line = c.satellite;
  for (int i = 0; i < c.values; ++i) line += value(1000.0 * (i + 1));
  ObsList obs;
  ASSERT_EQ(read({header(c.version, c.codes) + epoch(0, 0, 1) + line + "\n"}, obs), 1);
  ASSERT_EQ(obs.count(), 1);
  const ObsRecord& r = obs.records[0];
  EXPECT_EQ(r.phase[0], c.l1);
  EXPECT_EQ(r.phase[1], c.l2);
  EXPECT_EQ(r.pseudorange[0], c.c1);
  EXPECT_EQ(r.pseudorange[1], c.p2);
  EXPECT_EQ(r.band[0], c.band1);
  EXPECT_EQ(r.band[1], c.band2);
}

INSTANTIATE_TEST_SUITE_P(
    Rinex3Obs, SlotChoice,
    ::testing::Values(
        // P1 where there is no C1C.
        SlotCase{"gps_p1_without_c1", hl("G    4 C1W L1C C2W L2W", "SYS / # / OBS TYPES"), "G01", 4,
                 2000, 4000, 1000, 3000, '1', '2'},
        // L2 from one mode: W before L even where L comes first in the file.
        SlotCase{"gps_l2_one_mode", hl("G    6 C1C L1C C2L L2L C2W L2W", "SYS / # / OBS TYPES"),
                 "G01", 6, 2000, 6000, 1000, 5000, '1', '2'},
        // Only a phase of W and a code of L: each the first there is.
        SlotCase{"gps_l2_split", hl("G    4 C1C L1C C2L L2W", "SYS / # / OBS TYPES"), "G01", 4,
                 2000, 4000, 1000, 3000, '1', '2'},
        // Galileo: E1 C and E5a Q.
        SlotCase{"galileo_e1_e5a", hl("E    6 C1C L1C C7Q L7Q C5Q L5Q", "SYS / # / OBS TYPES"),
                 "E11", 6, 2000, 6000, 1000, 5000, '1', '5'},
        // Galileo without E5a: E5b.
        SlotCase{"galileo_e5b_fallback", hl("E    4 C1X L1X C7Q L7Q", "SYS / # / OBS TYPES"), "E11",
                 4, 2000, 4000, 1000, 3000, '1', '7'},
        // BeiDou: B1I (band 2 since 3.03) and B3I.
        SlotCase{"beidou_b1i_b3i", hl("C    6 C2I L2I C7I L7I C6I L6I", "SYS / # / OBS TYPES"),
                 "C08", 6, 2000, 6000, 1000, 5000, '2', '6'},
        // BeiDou without B3I: B2I.
        SlotCase{"beidou_b2i_fallback", hl("C    4 C2I L2I C7I L7I", "SYS / # / OBS TYPES"), "C08",
                 4, 2000, 4000, 1000, 3000, '2', '7'},
        // RINEX 3.02 wrote B1I as band 1; the record names it band 2.
        SlotCase{"beidou_302_band1", hl("C    4 C1I L1I C7I L7I", "SYS / # / OBS TYPES"), "C08", 4,
                 2000, 4000, 1000, 3000, '2', '7', "3.02"},
        // From 3.03 on, band 1 of BeiDou is B1C, never taken for B1I.
        SlotCase{"beidou_304_band1_is_b1c", hl("C    4 C1X L1X C7I L7I", "SYS / # / OBS TYPES"),
                 "C08", 4, 0, 4000, 0, 3000, '\0', '7'},
        // GLONASS G1 C/A and G2 P.
        SlotCase{"glonass_g1_g2", hl("R    6 C1C L1C C2C L2C C2P L2P", "SYS / # / OBS TYPES"),
                 "R05", 6, 2000, 6000, 1000, 5000, '1', '2'},
        // QZSS as GPS; L2 from X before L.
        SlotCase{"qzss_l1_l2", hl("J    6 C1C L1C C2L L2L C2X L2X", "SYS / # / OBS TYPES"), "J02",
                 6, 2000, 6000, 1000, 5000, '1', '2'},
        // One simulator brand writes QZSS as "Q".
        SlotCase{"qzss_written_q", hl("Q    2 C1C L1C", "SYS / # / OBS TYPES"), "Q02", 2, 2000, 0,
                 1000, 0, '1', '\0'}),
    [](const auto& info) { return std::string(info.param.name); });

// A type list longer than one line continues on lines with blank system and
// count; a satellite line longer than 255 characters is read whole.
TEST(Rinex3Obs, TypeContinuationAndLongLines) {
  std::string codes =
      hl("G   20 C1W C2W D1C D2W S1W S2W C5X L5X D5X S5X C1X L1X D1X", "SYS / # / OBS TYPES") +
      hl("       S1X C1L L1L S1L C1C L1C L2W", "SYS / # / OBS TYPES");
  std::string line = "G07";
  for (int i = 0; i < 20; ++i) line += value(1000.0 * (i + 1), i == 18 ? 1 : -1);
  ASSERT_GT(line.size(), 255u);
  ObsList obs;
  ASSERT_EQ(read({header("3.04", codes) + epoch(0, 0, 1) + line + "\n"}, obs), 1);
  ASSERT_EQ(obs.count(), 1);
  EXPECT_EQ(obs.records[0].pseudorange[0], 18000.0);  // C1C, the 18th code
  EXPECT_EQ(obs.records[0].phase[0], 19000.0);        // L1C
  EXPECT_EQ(obs.records[0].lock_lost[0], 1);
  EXPECT_EQ(obs.records[0].phase[1], 20000.0);       // L2W
  EXPECT_EQ(obs.records[0].pseudorange[1], 2000.0);  // C2W
}

// CRLF line ends, lines cut after their last value, a blank field: values
// beyond the end of a line are absent.
TEST(Rinex3Obs, CrlfAndShortLines) {
  std::string text = header("3.04", GPS_CODES) + epoch(0, 0, 3);
  text += "G01" + value(2e7) + value(1e8, 1) + "\r\n";  // ends after L1C
  text += "G02" + value(2e7) + blank_value() + value(2.2e7) + "\r\n";
  text += "G03" + value(2e7) + value(1e8) + value(2.2e7) + value(2.3e7) + value(8e7, 1) + "\r\n";
  ObsList obs;
  ASSERT_EQ(read({text}, obs), 1);
  ASSERT_EQ(obs.count(), 3);
  EXPECT_EQ(find(obs, GnssSystem::Gps, 1)->phase[0], 1e8);
  EXPECT_EQ(find(obs, GnssSystem::Gps, 1)->lock_lost[0], 1);
  EXPECT_EQ(find(obs, GnssSystem::Gps, 1)->phase[1], 0.0);
  EXPECT_EQ(find(obs, GnssSystem::Gps, 2)->phase[0], 0.0);
  EXPECT_EQ(find(obs, GnssSystem::Gps, 3)->phase[1], 8e7);
  EXPECT_EQ(find(obs, GnssSystem::Gps, 3)->lock_lost[1], 1);
}

// Event flags as in RINEX 2: 2-5 are followed by that many header or comment
// lines (even one starting with ">"), 6 by cycle-slip satellite lines that
// are read past; flag 1 (power failure) carries observations. An epoch line
// where a satellite line is due starts a new epoch. Fractional seconds stay.
TEST(Rinex3Obs, EventFlagsAndShortEpochs) {
  std::string text = header("3.04", GPS_CODES);
  text += epoch(0, 0, 1) + gps_line(1, 2e7);
  text += epoch(10, 4, 2) + hl("> NOT AN EPOCH", "COMMENT") + hl("", "COMMENT");
  text += ">                              3  1\n" + hl("MOVING", "COMMENT");  // blank event epoch
  text += epoch(30, 6, 1) + gps_line(1, 9e7);
  text += epoch(30.5, 1, 1) + gps_line(2, 2e7);
  text += epoch(45.1234567, 0, 3) + gps_line(3, 2e7);  // short: two lines missing
  text += epoch(0, 0, 1, 1) + gps_line(4, 2e7);
  ObsList obs;
  ASSERT_EQ(read({text}, obs), 4);
  ASSERT_EQ(obs.count(), 4);
  EXPECT_EQ(obs.records[0].prn, 1);
  EXPECT_EQ(obs.records[0].pseudorange[0], 2e7 + 0.25);  // not the cycle-slip repeat
  EXPECT_EQ(obs.records[1].prn, 2);
  EXPECT_EQ(obs.records[2].prn, 3);
  EXPECT_NEAR(time_diff_seconds(obs.records[2].time, at(0, 0)), 45.1234567, 1e-9);
  EXPECT_EQ(obs.records[3].prn, 4);
  EXPECT_EQ(obs.records[3].time.seconds, at(1, 0).seconds);
}

// Systems of a mixed file: S and I are read past, the rest sorted by
// receiver, system (G R E C J) and number within each epoch.
TEST(Rinex3Obs, MixedSystemsInListOrder) {
  const std::string codes =
      hl("G    2 C1C L1C", "SYS / # / OBS TYPES") + hl("R    2 C1C L1C", "SYS / # / OBS TYPES") +
      hl("E    2 C1C L1C", "SYS / # / OBS TYPES") + hl("C    2 C2I L2I", "SYS / # / OBS TYPES") +
      hl("J    2 C1C L1C", "SYS / # / OBS TYPES") + hl("S    2 C1C L1C", "SYS / # / OBS TYPES") +
      hl("I    2 C5A L5A", "SYS / # / OBS TYPES");
  std::string text = header("3.05", codes) + epoch(0, 0, 9);
  for (const char* sat : {"J01", "S20", "E30", "I02", "C19", "R24", "G25", "G02", "E03"}) {
    text += std::string(sat) + value(2e7) + value(1e8) + "\n";
  }
  ObsList obs;
  ASSERT_EQ(read({text}, obs), 1);
  std::vector<std::string> order;
  for (const ObsRecord& r : obs.records) {
    char id[8];
    std::snprintf(id, sizeof id, "%c%02d", system_letter(r.system), r.prn);
    order.push_back(id);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"G02", "G25", "R24", "E03", "E30", "C19", "J01"}));
}

// The time system of TIME OF FIRST OBS: BeiDou time is 14 s behind GPS
// time, GLONASS epochs are UTC (18 leap seconds in 2021), Galileo and QZSS
// time run with GPS time.
TEST(Rinex3Obs, TimeSystemsToGpsTime) {
  struct Case {
    const char* system;
    double offset;
  };
  for (const Case c : {Case{"GPS", 0.0}, Case{"GAL", 0.0}, Case{"QZS", 0.0}, Case{"BDT", 14.0},
                       Case{"GLO", 18.0}}) {
    ObsList obs;
    ASSERT_EQ(read({header("3.04", GPS_CODES, "", c.system) + epoch(0, 0, 1) + gps_line(1, 2e7)},
                   obs),
              1);
    EXPECT_EQ(time_diff_seconds(obs.records[0].time, at(0, 0)), c.offset) << c.system;
  }
}

// SYS / SCALE FACTOR divides the values of the codes it names (all codes of
// the system when it names none); SYS / PHASE SHIFT changes nothing.
TEST(Rinex3Obs, ScaleFactorsDivide) {
  const std::string extra = hl("G   10   2 L1C L2W", "SYS / SCALE FACTOR") +
                            hl("G L1C  0.25000   1 G01", "SYS / PHASE SHIFT") +
                            hl("R 1000", "SYS / SCALE FACTOR");
  const std::string codes = GPS_CODES + hl("R    2 C1C L1C", "SYS / # / OBS TYPES");
  std::string text = header("3.04", codes + extra) + epoch(0, 0, 2) + gps_line(1, 2e7) + "R01" +
                     value(2e10) + value(1e11) + "\n";
  ObsList obs;
  ASSERT_EQ(read({text}, obs), 1);
  const ObsRecord* g = find(obs, GnssSystem::Gps, 1);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->phase[0], (1e8 + 0.5) / 10.0);
  EXPECT_EQ(g->phase[1], (8e7 + 0.125) / 10.0);
  EXPECT_EQ(g->pseudorange[0], 2e7 + 0.25);
  const ObsRecord* r = find(obs, GnssSystem::Glonass, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->pseudorange[0], 2e7);
  EXPECT_EQ(r->phase[0], 1e8);
}

// GLONASS SLOT / FRQ #: channels per slot, range-checked, over continuation
// lines; the first file that gives a slot decides.
TEST(Rinex3Obs, GlonassChannels) {
  const std::string slots =
      hl("  9 R01  1 R02 -4 R03  5 R04  6 R05  1 R06 -4 R07  5 R08  6", "GLONASS SLOT / FRQ #") +
      hl("    R09 -9 R30  2", "GLONASS SLOT / FRQ #");
  const std::string other = hl("  1 R01  3", "GLONASS SLOT / FRQ #");
  ObsList obs;
  read({header("3.04", GPS_CODES, slots) + epoch(0, 0, 1) + gps_line(1, 2e7),
        header("3.04", GPS_CODES, other) + epoch(0, 0, 1) + gps_line(1, 2e7)},
       obs);
  EXPECT_EQ(obs.glonass_channels[0], 1);
  EXPECT_EQ(obs.glonass_channels[1], -4);
  EXPECT_EQ(obs.glonass_channels[7], 6);
  EXPECT_EQ(obs.glonass_channels[8], GLONASS_CHANNEL_UNKNOWN);  // -9 is no channel
  EXPECT_EQ(obs.glonass_channels[9], GLONASS_CHANNEL_UNKNOWN);
  EXPECT_EQ(carrier_frequency(GnssSystem::Glonass, '1', obs.glonass_channels[1]),
            1602.0e6 - 4 * 0.5625e6);
}

// Versions: 3.00-3.05 and 4.00 read; 5.00 and 3.33 have no layout and give
// nothing; the reports name the version and the records per system.
TEST(Rinex3Obs, VersionsAndReports) {
  for (const char* version : {"3.00", "3.02", "3.05", "4.00"}) {
    ObsList obs;
    EXPECT_EQ(read({header(version, GPS_CODES) + epoch(0, 0, 1) + gps_line(1, 2e7)}, obs), 1)
        << version;
  }
  for (const char* version : {"5.00", "3.33"}) {
    ObsList obs;
    EXPECT_EQ(read({header(version, GPS_CODES) + epoch(0, 0, 1) + gps_line(1, 2e7)}, obs), 0)
        << version;
  }
}

}  // namespace
}  // namespace kinepost
