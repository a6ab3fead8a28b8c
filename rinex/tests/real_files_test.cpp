// The reader on every observation and navigation file of the shared
// receiver data: epoch and record counts against an independent scan of the
// file text (and the data set's manifest), values spot-checked against the
// text, and damaged copies of real files read without a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "common/gtime.hpp"
#include "rinex/rinex.hpp"
#include "support/data_dir.hpp"

namespace kinepost {
namespace {

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---------------------------------------------------------------------------
// An independent count of what a RINEX 2 file holds for GPS positioning,
// written plainly with streams (it shares nothing with the reader): epochs
// with at least one GPS satellite and GPS satellite records of observation
// files, and distinct ephemerides of navigation files.

struct IndependentCount {
  char type = ' ';
  int epochs = 0;
  int records = 0;
  int other_records = 0;  // records of GLONASS, Galileo, BeiDou and QZSS (R E C J)
  int nav_records = 0;    // every complete ephemeris
  int nav_distinct = 0;   // distinct (PRN, week, toe)
  // The first GPS satellite of the first epoch with observations: its epoch
  // fields, PRN and data lines, and the header's codes, to check its values.
  std::vector<std::string> codes;
  double first_epoch[6] = {};
  int first_prn = 0;
  std::vector<std::string> first_lines;
};

std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \r\n\t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \r\n\t") - b + 1);
}

int integer_or_zero(const std::string& s) {
  const std::string t = trimmed(s);
  if (t.empty()) return 0;
  try {
    return std::stoi(t);
  } catch (...) {
    return 0;
  }
}

std::string cols(const std::string& line, std::size_t from, std::size_t n) {
  return from < line.size() ? line.substr(from, n) : "";
}

IndependentCount count_independently(const std::string& text) {
  IndependentCount count;
  std::istringstream in(text);
  std::string line;
  int types = 0;
  while (std::getline(in, line)) {
    const std::string label = cols(line, 60, 40);
    if (label.find("RINEX VERSION / TYPE") != std::string::npos) {
      count.type = line[20];
      // A version past the RINEX 2 layouts that no layout of the reader
      // covers (3.33 in one fixture): the file contributes nothing.
      const double version = std::atof(line.substr(0, 20).c_str());
      if (version >= 3.06 && version < 4.0) count.type = '?';
    }
    if (label.find("# / TYPES OF OBSERV") != std::string::npos) {
      if (!trimmed(cols(line, 0, 6)).empty()) types += integer_or_zero(cols(line, 0, 6));
      for (int i = 0; i < 9 && static_cast<int>(count.codes.size()) < types; ++i) {
        count.codes.push_back(cols(line, 10 + 6 * static_cast<std::size_t>(i), 2));
      }
    }
    if (label.find("END OF HEADER") != std::string::npos) break;
  }
  if (count.type == 'O') {
    const int lines_per_satellite = std::max(1, (types + 4) / 5);
    std::set<long long> epoch_times;  // milliseconds of the epochs counted
    while (std::getline(in, line)) {
      std::istringstream fields(cols(line, 0, 26));
      double y, mo, d, h, mi, s;
      const char flag = line.size() > 28 ? line[28] : ' ';
      const int n = integer_or_zero(cols(line, 29, 3));
      if (!(fields >> y >> mo >> d >> h >> mi >> s)) {
        // Event records may leave the epoch blank.
        if (trimmed(cols(line, 0, 28)).empty() && flag >= '2' && flag <= '5') {
          for (int i = 0; i < n && std::getline(in, line); ++i) {
          }
        }
        continue;
      }
      if (flag >= '2' && flag <= '5') {
        for (int i = 0; i < n && std::getline(in, line); ++i) {
        }
        continue;
      }
      std::vector<int> gps_prn;  // 0 for entries of other systems
      std::vector<bool> other;   // entries of R E C J with a number
      for (int k = 0; k < n; ++k) {
        if (k > 0 && k % 12 == 0 && !std::getline(in, line)) break;
        const std::string id = cols(line, 32 + 3 * static_cast<std::size_t>(k % 12), 3);
        const bool gps = id.size() == 3 && (id[0] == ' ' || id[0] == 'G');
        gps_prn.push_back(gps ? integer_or_zero(id.substr(1)) : 0);
        other.push_back(id.size() == 3 && std::string("RECJ").find(id[0]) != std::string::npos &&
                        integer_or_zero(id.substr(1)) != 0);
      }
      int stored = 0;
      bool complete = true;
      for (int k = 0; k < n && complete; ++k) {
        const int prn = k < static_cast<int>(gps_prn.size()) ? gps_prn[static_cast<std::size_t>(k)]
                                                             : 0;
        const bool kept = prn != 0 && flag != '6';
        const bool first = kept && count.first_prn == 0;
        for (int i = 0; i < lines_per_satellite; ++i) {
          if (!std::getline(in, line)) {
            complete = false;
            break;
          }
          if (i == 0 && kept) ++stored;
          if (i == 0 && flag != '6' && k < static_cast<int>(other.size()) &&
              other[static_cast<std::size_t>(k)]) {
            ++count.other_records;
          }
          if (first) count.first_lines.push_back(line);
        }
        if (first) {
          count.first_prn = prn;
          const double written[6] = {y, mo, d, h, mi, s};
          std::copy(written, written + 6, count.first_epoch);
        }
      }
      if (stored > 0) {
        count.records += stored;
        if (y < 100) y += y >= 80 ? 1900 : 2000;
        const long long ms =
            std::llround(((((y * 12 + mo) * 31 + d) * 24 + h) * 60 + mi) * 60000 + s * 1000);
        if (epoch_times.insert(ms).second) ++count.epochs;
      }
    }
  } else if (count.type == 'N') {
    std::set<std::tuple<int, std::string, std::string>> distinct;
    while (std::getline(in, line)) {
      std::istringstream toc(cols(line, 3, 17));
      double y, mo, d, h, mi, s;
      if (!(toc >> y >> mo >> d >> h >> mi >> s)) continue;
      const int prn = integer_or_zero(cols(line, 0, 2));
      std::vector<std::string> orbit;
      for (int i = 0; i < 7 && std::getline(in, line); ++i) orbit.push_back(line);
      if (orbit.size() < 7) break;
      ++count.nav_records;
      distinct.insert({prn, trimmed(cols(orbit[2], 3, 19)), trimmed(cols(orbit[4], 41, 19))});
    }
    count.nav_distinct = static_cast<int>(distinct.size());
  }
  return count;
}

// ---------------------------------------------------------------------------

struct RealFile {
  const char* path;
  int manifest_epochs;  // GPS epochs per the data set's manifest; -1: not given or not GPS-only
  int manifest_nav_records;  // navigation records per the manifest; -1: not given
};

void PrintTo(const RealFile& f, std::ostream* os) { *os << f.path; }

class EveryRealFile : public ::testing::TestWithParam<RealFile> {};

TEST_P(EveryRealFile, CountsMatchAnIndependentScan) {
  const RealFile& file = GetParam();
  KINEPOST_REQUIRE_DATA(path, file.path);
  const std::string text = slurp(path);
  const IndependentCount expected = count_independently(text);
  ObsList all;
  NavData nav;
  const int all_epochs = read_rinex_files({path.string()}, all, nav);
  // The independent scan counts GPS satellites; records of the other
  // systems enter the list too, after the GPS records of their epoch.
  ObsList obs;
  std::copy_if(all.records.begin(), all.records.end(), std::back_inserter(obs.records), is_gps);
  const int epochs = sort_observations(obs);
  EXPECT_GE(all_epochs, epochs);
  for (const ObsRecord& r : all.records) EXPECT_NE(r.prn, 0);

  if (expected.type == 'O') {
    EXPECT_EQ(epochs, expected.epochs);
    EXPECT_EQ(obs.count(), expected.records);
    EXPECT_EQ(all.count() - obs.count(), expected.other_records) << "records of R E C J";
    EXPECT_EQ(nav.count(), 0);
  } else if (expected.type == 'N') {
    EXPECT_EQ(epochs, 0);
    EXPECT_EQ(nav.count(), expected.nav_distinct);
    if (file.manifest_nav_records >= 0) {
      EXPECT_EQ(expected.nav_records, file.manifest_nav_records);
    }
  } else {
    EXPECT_EQ(epochs, 0) << "type '" << expected.type << "' contributes nothing";
    EXPECT_EQ(obs.count(), 0);
    EXPECT_EQ(nav.count(), 0);
  }
  if (file.manifest_epochs >= 0) {
    EXPECT_EQ(epochs, file.manifest_epochs);
  }

  // The first GPS satellite's values against its data lines.
  if (expected.type == 'O' && expected.first_prn != 0 && expected.codes.size() <= 32) {
    // The value of a code's column, nullopt when the file has no such column.
    auto written = [&](const char* code) -> std::optional<double> {
      const auto at = std::find(expected.codes.begin(), expected.codes.end(), code);
      if (at == expected.codes.end()) return std::nullopt;
      const auto j = static_cast<std::size_t>(at - expected.codes.begin());
      if (j / 5 >= expected.first_lines.size()) return 0.0;
      const std::string field = trimmed(cols(expected.first_lines[j / 5], 16 * (j % 5), 14));
      return field.empty() ? 0.0 : std::stod(field);
    };
    double y = expected.first_epoch[0];
    if (y < 100) y += y >= 80 ? 1900 : 2000;
    const GnssTime t = time_from_calendar({y, expected.first_epoch[1], expected.first_epoch[2],
                                           expected.first_epoch[3], expected.first_epoch[4],
                                           expected.first_epoch[5]});
    const auto it = std::find_if(obs.records.begin(), obs.records.end(), [&](const ObsRecord& r) {
      return r.prn == expected.first_prn && r.time.seconds == t.seconds &&
             r.time.fraction == t.fraction;
    });
    ASSERT_NE(it, obs.records.end()) << "PRN " << expected.first_prn;
    EXPECT_EQ(it->pseudorange[0], written("C1").value_or(written("P1").value_or(0.0)));
    EXPECT_EQ(it->phase[0], written("L1").value_or(0.0));
    EXPECT_EQ(it->phase[1], written("L2").value_or(0.0));
    EXPECT_EQ(it->pseudorange[1], written("P2").value_or(0.0));
  }

  // The invariants every consumer relies on.
  for (const ObsRecord& r : obs.records) {
    EXPECT_EQ(r.receiver, 1);
    EXPECT_NE(r.prn, 0);
    for (int f = 0; f < 2; ++f) {
      const auto i = static_cast<std::size_t>(f);
      EXPECT_TRUE(r.phase[i] == 0.0 || std::fabs(r.phase[i]) >= 1e-6);
      EXPECT_TRUE(r.pseudorange[i] == 0.0 || std::fabs(r.pseudorange[i]) >= 1e-6);
      if (r.phase[i] == 0.0) {
        EXPECT_EQ(r.lock_lost[i], 0);
      }
      EXPECT_LE(r.lock_lost[i], 1);
    }
  }
  for (std::size_t i = 1; i < obs.records.size(); ++i) {
    const double dt = time_diff_seconds(obs.records[i].time, obs.records[i - 1].time);
    EXPECT_TRUE(dt > EPOCH_TOLERANCE ||
                (std::fabs(dt) <= EPOCH_TOLERANCE && obs.records[i].prn >= obs.records[i - 1].prn));
  }
  for (std::size_t i = 1; i < all.records.size(); ++i) {
    const ObsRecord& a = all.records[i - 1];
    const ObsRecord& b = all.records[i];
    if (time_diff_seconds(b.time, a.time) > EPOCH_TOLERANCE) continue;
    EXPECT_TRUE(a.system < b.system || (a.system == b.system && a.prn <= b.prn));
  }
}

// Every observation and navigation file of the data sets, with the met
// (.m) files and GLONASS navigation (.g) files that must contribute no
// observation and no GPS ephemeris.
// Manifest epoch counts are left out (-1) where the manifest counts
// non-GPS epochs or says its scan is thrown off by the file.
const RealFile REAL_FILES[] = {
    {"A1_aalborg_8m_2001247/site247j.01o", 23, -1},
    {"A1_aalborg_8m_2001247/site24~1.01o", 23, -1},
    {"A1_aalborg_8m_2001247/site247j.01n", -1, 7},
    {"B1_ebre_bell_115km_2002030/bell0300.02o", 2880, -1},
    {"B1_ebre_bell_115km_2002030/bell030a.02o", 359, -1},
    {"B1_ebre_bell_115km_2002030/ebre0300.02o", 2873, -1},
    {"B1_ebre_bell_115km_2002030/ebre030a.02o", 358, -1},
    {"B1_ebre_bell_115km_2002030/brdc0300.02n", -1, 369},
    {"B2_netherlands_35km_2021001_snippets/delf0010.21o", 105, -1},
    {"B2_netherlands_35km_2021001_snippets/rovn0010.21o", 6, -1},
    {"B2_netherlands_35km_2021001_snippets/wsra0010.21o", 17, -1},
    {"B2_netherlands_35km_2021001_snippets/zegv0010.21o", 19, -1},
    {"B2_netherlands_35km_2021001_snippets/cbw10010.21n", -1, 187},
    {"B2_netherlands_35km_2021001_snippets/amel0010.21g", 0, -1},
    {"B2_netherlands_35km_2021001_snippets/dlf10010.21g", 0, -1},
    {"C1_usno_2005020_nav_sp3/usno0200.05o", 2880, -1},
    {"C1_usno_2005020_nav_sp3/brdc0200.05n", -1, 404},
    {"C1_usno_2005020_nav_sp3/usno0200.05m", 0, -1},
    {"C3_arl1_2015200_nav_sp3/arlm200a.15o", 120, -1},
    {"C3_arl1_2015200_nav_sp3/arlm200b.15o", 120, -1},
    {"C3_arl1_2015200_nav_sp3/arlm2000.15n", -1, 168},
    {"C3_arl1_2015200_nav_sp3/arlm2000.15m", 0, -1},
    {"C4_onsa_2005224_sp3/onsa2240.05o", 2880, -1},
    {"C5_iberia_2008148_sp3/acor1480.08o", 2880, -1},
    {"C5_iberia_2008148_sp3/madr1480.08o", 2880, -1},
    {"C5_iberia_2008148_sp3/scoa1480.08o", 2880, -1},
    {"C5_iberia_2008148_sp3/sfer1480.08o", 2878, -1},
    {"C5_iberia_2008148_sp3/tlse1480.08o", 2880, -1},
    {"C7_bahr_2004162_1h_nav/bahr1620.04o", 120, -1},
    {"C7_bahr_2004162_1h_nav/bahr1620.04n", -1, 166},
    {"C7_bahr_2004162_1h_nav/bahr1620.04m", 0, -1},
    {"C8_areq_cro1_2010015_1Hz_sp3/areq015o.10o", 3600, -1},
    {"C8_areq_cro1_2010015_1Hz_sp3/cro1015o.10o", 3600, -1},
    {"D1_hostile_rinex2/14601736.18o", 3, -1},
    {"D1_hostile_rinex2/14601736.18n", -1, 7},
    {"D1_hostile_rinex2/AJAC3550.21O", 2, -1},
    {"D1_hostile_rinex2/KOSG0010.95O", 3, -1},
    {"D1_hostile_rinex2/RSW214B.obs", 400, -1},
    {"D1_hostile_rinex2/ab422100.18n", -1, 206},
    {"D1_hostile_rinex2/ab430140.18o", 9, -1},
    {"D1_hostile_rinex2/ac660270.18o", 23, -1},
    {"D1_hostile_rinex2/aopr0010.17o", 3, -1},
    {"D1_hostile_rinex2/badtime.10o", 2, -1},
    {"D1_hostile_rinex2/barq071q.19o", 1, -1},
    {"D1_hostile_rinex2/blank.10n", -1, 0},
    {"D1_hostile_rinex2/blank.10o", 0, -1},
    {"D1_hostile_rinex2/blank1st.10o", 0, -1},
    {"D1_hostile_rinex2/brdc3040.03n", -1, 373},
    {"D1_hostile_rinex2/cags1700.16o", 6, -1},
    {"D1_hostile_rinex2/default_time_system2.10o", 1, -1},
    {"D1_hostile_rinex2/ebre030a_TRUNCATED_DERIVED.02o", 206, -1},
    {"D1_hostile_rinex2/faa1170b00.16o", 5, -1},
    {"D1_hostile_rinex2/grca304a.03o", 361, -1},
    {"D1_hostile_rinex2/ijmu3650.21n", -1, 244},
    {"D1_hostile_rinex2/kerg1700.16o", 6, -1},
    {"D1_hostile_rinex2/minimal2.10n", -1, 1},
    {"D1_hostile_rinex2/minimal2.10o", 1, -1},
    {"D1_hostile_rinex2/mixed211.05o", -1, -1},
    {"D1_hostile_rinex2/nklg170b00.16o", 5, -1},
    {"D1_hostile_rinex2/npaz3550.21o", 129, -1},
    {"D1_hostile_rinex2/osn31700.16o", 6, -1},
    // The manifest's note gives 201, but the file holds 241 epoch lines of
    // flag 0 (21:40:00 to 22:40:00 every 15 s, none missing).
    {"D1_hostile_rinex2/pta.96o", 241, -1},
    {"D1_hostile_rinex2/test_dfix_job4131.ed.obs", 0, -1},  // GLONASS only
    {"D1_hostile_rinex2/test_dfix_tower239.ed.15o", 1333, -1},
    {"D1_hostile_rinex2/tlse001b.23o", 10, -1},
    {"D1_hostile_rinex2/wrong_obs2_count.10o", 1, -1},
    {"D2_gpstk_rinex2_parser_fixtures/test_input_rinex2_nav_BadHeader.99n", -1, -1},
    {"D2_gpstk_rinex2_parser_fixtures/test_input_rinex2_nav_IncompleteHeader.99n", -1, -1},
    {"D2_gpstk_rinex2_parser_fixtures/test_input_rinex2_nav_InvalidLineLength.99n", -1, -1},
    {"D2_gpstk_rinex2_parser_fixtures/test_input_rinex2_nav_NotaNavFile.99n", -1, -1},
    {"D2_gpstk_rinex2_parser_fixtures/test_input_rinex2_nav_RinexNavExample.99n", -1, 2},
    {"D2_gpstk_rinex2_parser_fixtures/test_input_rinex2_nav_UnknownHeaderLabel.99n", -1, -1},
    {"D2_gpstk_rinex2_parser_fixtures/test_input_rinex2_nav_UnsupportedRinex.99n", -1, -1},
    {"D2_gpstk_rinex2_parser_fixtures/test_input_rinex2_obs_BadEpochFlag.06o", -1, -1},
    {"D2_gpstk_rinex2_parser_fixtures/test_input_rinex2_obs_BadEpochLine.06o", -1, -1},
    {"D2_gpstk_rinex2_parser_fixtures/test_input_rinex2_obs_BadLineSize.06o", 6, -1},
    {"D2_gpstk_rinex2_parser_fixtures/test_input_rinex2_obs_IncompleteHeader.06o", 6, -1},
    {"D2_gpstk_rinex2_parser_fixtures/test_input_rinex2_obs_InvalidLineLength.06o", -1, -1},
    {"D2_gpstk_rinex2_parser_fixtures/test_input_rinex2_obs_InvalidTimeFormat.06o", -1, -1},
    {"D2_gpstk_rinex2_parser_fixtures/test_input_rinex2_obs_NotObs.06o", 0, -1},
    {"D2_gpstk_rinex2_parser_fixtures/test_input_rinex2_obs_RinexContData.06o", 7, -1},
    {"D2_gpstk_rinex2_parser_fixtures/test_input_rinex2_obs_RinexObsFile.06o", 6, -1},
    {"D2_gpstk_rinex2_parser_fixtures/test_input_rinex2_obs_SystemGeosync.06o", 6, -1},
    {"D2_gpstk_rinex2_parser_fixtures/test_input_rinex2_obs_SystemGlonass.06o", 6, -1},
    {"D2_gpstk_rinex2_parser_fixtures/test_input_rinex2_obs_SystemMixed.06o", 6, -1},
    {"D2_gpstk_rinex2_parser_fixtures/test_input_rinex2_obs_SystemTransit.06o", 6, -1},
    // Labelled RINEX 3.33, a version without a layout: nothing is read.
    {"D2_gpstk_rinex2_parser_fixtures/test_input_rinex2_obs_UnSupVersion.06o", 0, -1},
};

INSTANTIATE_TEST_SUITE_P(SharedData, EveryRealFile, ::testing::ValuesIn(REAL_FILES),
                         [](const ::testing::TestParamInfo<RealFile>& info) {
                           std::string name = info.param.path;
                           name = name.substr(name.find('/') + 1);
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// ---------------------------------------------------------------------------
// Values against the file text.

struct SpotValue {
  const char* path;
  CalendarEpoch epoch;
  int prn;
  double l1, l2, c1, p2;  // phase[0], phase[1], pseudorange[0], pseudorange[1]
  int lock_l1, lock_l2;
};

class SpotValues : public ::testing::TestWithParam<SpotValue> {};

TEST_P(SpotValues, RecordMatchesTheFileText) {
  const SpotValue& v = GetParam();
  KINEPOST_REQUIRE_DATA(path, v.path);
  ObsList obs;
  NavData nav;
  read_rinex_files({path.string()}, obs, nav);
  const GnssTime t = time_from_calendar(v.epoch);
  const auto it = std::find_if(obs.records.begin(), obs.records.end(), [&](const ObsRecord& r) {
    return r.prn == v.prn && std::fabs(time_diff_seconds(r.time, t)) < 1e-9;
  });
  ASSERT_NE(it, obs.records.end());
  EXPECT_EQ(it->phase[0], v.l1);
  EXPECT_EQ(it->phase[1], v.l2);
  EXPECT_EQ(it->pseudorange[0], v.c1);
  EXPECT_EQ(it->pseudorange[1], v.p2);
  EXPECT_EQ(it->lock_lost[0], v.lock_l1);
  EXPECT_EQ(it->lock_lost[1], v.lock_l2);
}

const SpotValue SPOT_VALUES[] = {
    // C1 P1 P2 L1 L2 D1 D2, CRLF; loss-of-lock digits 4 (bit 0 clear)
    {"A1_aalborg_8m_2001247/site247j.01o",
     {2001, 9, 4, 9, 40, 0},
     1,
     107896448.401,
     84075170.128,
     20532012.146,
     20532016.225,
     0,
     0},
    // C1 L1 L2 P2 P1; the epoch tag is 5 ms off the whole second; "5" behind
    // L1 is the signal strength, its loss-of-lock digit blank
    {"B1_ebre_bell_115km_2002030/bell030a.02o",
     {2002, 1, 30, 12, 0, 29.995},
     5,
     -11611624.982,
     -8827118.959,
     21927917.883,
     21927935.663,
     0,
     0},
    // L1 L2 P1 P2 C1 S1 S2: C1 (column 5) wins over P1
    {"C8_areq_cro1_2010015_1Hz_sp3/areq015o.10o",
     {2010, 1, 15, 19, 30, 0},
     2,
     120714075.880,
     94062909.565,
     22971130.456,
     22971133.779,
     0,
     0},
    // C1 L1 L2 P1 P2 D1 D2
    {"C1_usno_2005020_nav_sp3/usno0200.05o",
     {2005, 1, 20, 12, 0, 0},
     16,
     -12763110.073,
     -9918169.993,
     21992669.370,
     21992673.445,
     0,
     0},
    // 20 codes in four data lines, 33 satellites, G01 the tenth entry
    {"D1_hostile_rinex2/tlse001b.23o",
     {2023, 1, 1, 1, 0, 5},
     1,
     107829496.920,
     84023042.798,
     20519273.094,
     20519280.641,
     0,
     0},
    // P1 L1 L2 P2 L5: P1 feeds the pseudorange; after event records; digits 1 and 5
    {"D1_hostile_rinex2/mixed211.05o",
     {2005, 3, 24, 13, 14, 12},
     16,
     89551.302,
     69779.626,
     21124965.133,
     21124972.275,
     1,
     1},
};

INSTANTIATE_TEST_SUITE_P(SharedData, SpotValues, ::testing::ValuesIn(SPOT_VALUES),
                         [](const ::testing::TestParamInfo<SpotValue>& info) {
                           return "case" + std::to_string(info.index);
                         });

// An ephemeris against the text of the IGS broadcast file (first record).
TEST(SharedNavigation, FirstBroadcastRecordOfBrdc0300) {
  KINEPOST_REQUIRE_DATA(path, "B1_ebre_bell_115km_2002030/brdc0300.02n");
  ObsList obs;
  NavData nav;
  read_rinex_files({path.string()}, obs, nav);
  const auto it =
      std::find_if(nav.ephemerides.begin(), nav.ephemerides.end(), [](const Ephemeris& e) {
        return e.prn == 1 && e.orbit_ref_seconds == 259200.0;
      });
  ASSERT_NE(it, nav.ephemerides.end());
  EXPECT_EQ(it->clock_bias, 0.213539693505e-03);
  EXPECT_EQ(it->issue_ephemeris, 101);
  EXPECT_EQ(it->radius_sin, -0.142406250000e+03);
  EXPECT_EQ(it->semi_major_axis, 0.515369856644e+04 * 0.515369856644e+04);
  EXPECT_EQ(it->latitude_sin, 0.339187681675e-05);
  EXPECT_EQ(it->inclination_cos, -0.186264514923e-08);
  EXPECT_EQ(it->node_rate, -0.822212819893e-08);
  EXPECT_EQ(it->accuracy, 4);
  EXPECT_EQ(it->group_delay, -0.325962901115e-08);
  EXPECT_EQ(it->issue_clock, 357);
  EXPECT_EQ(it->orbit_ref_time.seconds, time_from_gps_week(1151, 259200.0).seconds);
  EXPECT_EQ(it->transmit_time.seconds, time_from_gps_week(1151, 253038.0).seconds);
  EXPECT_EQ(it->clock_ref_time.seconds, time_from_calendar({2002, 1, 30, 0, 0, 0}).seconds);
  EXPECT_EQ(nav.iono_params[0], 0.3073e-07);
  EXPECT_EQ(nav.iono_params[7], -0.1311e+06);
}

// A rover/base pair: the base's records follow the rover's in every epoch.
TEST(SharedObservation, RoverAndBaseShareEpochs) {
  KINEPOST_REQUIRE_DATA(rover, "B1_ebre_bell_115km_2002030/bell030a.02o");
  KINEPOST_REQUIRE_DATA(base, "B1_ebre_bell_115km_2002030/ebre030a.02o");
  ObsList obs;
  NavData nav;
  const int epochs = read_rinex_files({rover.string(), base.string()}, obs, nav);
  // 359 rover and 358 base epochs, tagged up to 14 ms apart: 357 are common
  // (the manifest's rounded count), so 359 + 358 - 357 epochs in all.
  EXPECT_EQ(epochs, 360);
  for (std::size_t i = 1; i < obs.records.size(); ++i) {
    const ObsRecord& a = obs.records[i - 1];
    const ObsRecord& b = obs.records[i];
    if (std::fabs(time_diff_seconds(b.time, a.time)) <= EPOCH_TOLERANCE) {
      EXPECT_TRUE(a.receiver < b.receiver || (a.receiver == b.receiver && a.prn < b.prn));
    }
  }
}

// ---------------------------------------------------------------------------
// Damaged input: every cut of a real file, and random garbage written into
// it, ends in a result, never a crash or an endless loop.
TEST(DamagedInput, TruncatedAndGarbledRealFiles) {
  const char* files[] = {"A1_aalborg_8m_2001247/site247j.01o", "A1_aalborg_8m_2001247/site247j.01n",
                         "D1_hostile_rinex2/mixed211.05o", "D1_hostile_rinex2/tlse001b.23o"};
  std::mt19937 random(7);
  int tried = 0;
  for (const char* relative : files) {
    const auto path = testing::data_file(relative);
    if (!path) continue;
    const std::string text = slurp(*path);
    std::uniform_int_distribution<std::size_t> where(0, text.size());
    const std::string garbage = "0123456789 .-+DEeGRx\n\r\t\x01\xff" + std::string(1, '\0');
    std::uniform_int_distribution<std::size_t> pick(0, garbage.size() - 1);
    for (int trial = 0; trial < 150; ++trial) {
      std::string damaged = text.substr(0, where(random));
      if (trial % 2 == 1) {
        damaged = text;
        for (int n = 0; n < 40; ++n) {
          const std::size_t at = where(random) % std::max<std::size_t>(damaged.size(), 1);
          if (at < damaged.size()) damaged[at] = garbage[pick(random)];
        }
      }
      ObsList obs;
      NavData nav;
      const int epochs = read_rinex_texts({damaged, damaged.substr(damaged.size() / 3)}, obs, nav);
      EXPECT_GE(epochs, 0);
      EXPECT_LE(epochs, obs.count());
      ++tried;
    }
  }
  if (tried == 0) GTEST_SKIP() << "receiver data not found (set KINEPOST_DATA_DIR)";
}

}  // namespace
}  // namespace kinepost
