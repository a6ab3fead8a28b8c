// Every plain RINEX 3/4 observation file of the shared data (E1-E5): read
// through read_rinex_files, the epoch count against an independent scan
// (E_README.md) and, where the header tells the truth (E_README.md lists
// the headers that do not), against TIME OF FIRST OBS, TIME OF LAST OBS and
// INTERVAL, and where the header has them against PRN / # OF OBS; gzipped
// and Compact RINEX (Hatanaka) files are read through the input layers, and
// each Hatanaka file gives the very records of its plain partner.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/gtime.hpp"
#include "rinex/decoded_input.hpp"
#include "rinex/rinex.hpp"
#include "support/data_dir.hpp"

namespace kinepost {
namespace {

namespace fs = std::filesystem;

struct Rinex3File {
  const char* path;
  int epochs;        // independent scan (E_README.md; -1: not counted there)
  bool header_span;  // TIME OF FIRST/LAST OBS and INTERVAL describe the data
  bool has_gps;
};

std::ostream& operator<<(std::ostream& os, const Rinex3File& f) { return os << f.path; }

const Rinex3File FILES[] = {
    {"E2_rinex3_reader_cases/hatanaka_pairs/ACOR00ESP_R_20213550000_01D_30S_MO.rnx", 25, false,
     true},
    {"E2_rinex3_reader_cases/hatanaka_pairs/DUTH0630.22O", 3, false, true},
    {"E2_rinex3_reader_cases/hatanaka_pairs/VLNS0010.22O", 3, false, true},
    {"E2_rinex3_reader_cases/hatanaka_pairs/VLNS0630.22O", 2, false, true},
    {"E2_rinex3_reader_cases/hatanaka_pairs/flrs0010.12o", 69, false, true},
    {"E2_rinex3_reader_cases/hatanaka_pairs/pdel0010.21o", 67, false, true},
    {"E2_rinex3_reader_cases/obs/ALAC00ESP_R_20220090000_01D_30S_MO.rnx", 3, false, true},
    {"E2_rinex3_reader_cases/obs/INSA11DEU_R_MO.rnx", 1, false, true},
    {"E2_rinex3_reader_cases/obs/INS_1581.19O", 1, false, true},
    {"E2_rinex3_reader_cases/obs/LARM0010.22O", 4, false, true},
    {"E2_rinex3_reader_cases/obs/LARM0630.22O", 6, false, true},
    {"E2_rinex3_reader_cases/obs/NOA10630.22O", 4, false, true},
    {"E2_rinex3_reader_cases/obs/demo3.10o", 2, false, true},
    {"E2_rinex3_reader_cases/obs/pixel6.23o", 48, false, true},
    {"E2_rinex3_reader_cases/obs/rinex_obs_mixed_types.20o", 5, false, true},
    {"E2_rinex3_reader_cases/obs/z_tracking.rnx", 2, false, true},
    {"E1_rinex3_real_stations/SEPT_mosaic_2021-265_1Hz/SEPT265G.21O", 360, true, true},
    {"E1_rinex3_real_stations/GEOP_phone_2024-092_1Hz/GEOP092I.24o.gz", 599, false, true},
    {"E1_rinex3_real_stations/CEDA00USA_2018-210_GAL-GLO/CEDA00USA_R_20182100000_23H_15S_MO.rnx.gz",
     4675, false, false},
    {"E3_sim_static_skydel_GERCQIS/iono-Klob_tropo-Saast/SkydelRINEX_S_20230080959_04H_02Z_MO.rnx",
     49, false, true},
    {"E3_sim_static_skydel_GERCQIS/iono-none_tropo-none/SkydelRINEX_S_20230080000_04H_MO.rnx", 49,
     false, true},
    {"E3_sim_static_skydel_GERCQIS/iono-none_tropo-none/Septentrio-PolaRx5TR.obs", 49, false, true},
    {"E4_sim_static_spirent_GERCQI/iono-Klob_tropo-Saast/Spirent_RINEX_MO.obs", 49, false, true},
    {"E4_sim_static_spirent_GERCQI/iono-none_tropo-none/Spirent_RINEX_MO.obs", 49, false, true},
    {"E4_sim_static_spirent_GERCQI/iono-none_tropo-none/Septentrio-PolaRx5T.obs", 49, false, true},
    // Compact RINEX, some gzipped: the pairs' counts are those of their
    // plain partners; E_README.md counts no epochs of the others, whose
    // headers hold where marked (full days and hours without gaps; NYA1's
    // TIME OF LAST OBS says 23:59:59 where the last 30 s epoch is 23:59:30).
    {"E2_rinex3_reader_cases/hatanaka_pairs/ACOR00ESP_R_20213550000_01D_30S_MO.crx", 25, false,
     true},
    {"E2_rinex3_reader_cases/hatanaka_pairs/DUTH0630.22D", 3, false, true},
    {"E2_rinex3_reader_cases/hatanaka_pairs/VLNS0010.22D", 3, false, true},
    {"E2_rinex3_reader_cases/hatanaka_pairs/VLNS0630.22D", 2, false, true},
    {"E2_rinex3_reader_cases/hatanaka_pairs/flrs0010.12d", 69, false, true},
    {"E2_rinex3_reader_cases/hatanaka_pairs/pdel0010.21d", 67, false, true},
    {"E2_rinex3_reader_cases/obs/BME100HUN_R_20213550000_01D_30S_MO.crx", -1, false, true},
    {"E2_rinex3_reader_cases/obs/DOUR00BEL_R_20200130000_01D_30S_MO.crx", -1, false, true},
    {"E2_rinex3_reader_cases/obs/P43300USA_R_20190012056_17M_15S_MO.crx", -1, false, true},
    {"E1_rinex3_real_stations/KMS300DNK_2022-159_RINEX4/KMS300DNK_R_20221591000_01H_30S_MO.crx", -1,
     false, true},
    {"E1_rinex3_real_stations/WUHN00CHN_2025-001/WUHN00CHN_R_20250010000_01D_30S_MO.crx", -1, false,
     true},
    {"E1_rinex3_real_stations/NYA100NOR_2024-124/NYA100NOR_S_20241240000_01D_30S_MO.crx.gz", -1,
     false, true},
    {"E1_rinex3_real_stations/NYA100NOR_2024-127/NYA100NOR_S_20241270000_01D_30S_MO.crx.gz", -1,
     false, true},
    {"E1_rinex3_real_stations/ESBC00DNK_2020-177/ESBC00DNK_R_20201770000_01D_30S_MO.crx.gz", -1,
     true, true},
    {"E1_rinex3_real_stations/AJAC00FRA_2024-209/AJAC00FRA_R_20242090000_01D_30S_MO.crx.gz", -1,
     true, true},
    {"E1_rinex3_real_stations/GRAS00FRA_2022-315_1Hz/GRAS00FRA_R_20223151700_15M_01S_MO.crx.gz", -1,
     true, true},
    {"E5_tlse_nist_2023001_mgex_sp3/NIST00USA_R_20230010000_01D_30S_MO.crx.gz", -1, true, true},
    {"E5_tlse_nist_2023001_mgex_sp3/TLSE00FRA_R_20230010000_30M_30S_GO.crx.gz", -1, true, true},
    {"E5_tlse_nist_2023001_mgex_sp3/TLSE00FRA_R_20230010100_10S_01S_MO.crx.gz", -1, true, true},
};

// The RINEX text of a file, decompressed and decoded from Compact RINEX.
std::string decoded_text(const fs::path& path) {
  std::optional<DecodedInput> input = DecodedInput::open(path.string());
  if (!input) return "";
  std::string text;
  char block[65536];
  for (std::size_t got; (got = input->read(block, sizeof block)) > 0;) text.append(block, got);
  return text;
}

// "PRN / # OF OBS": for each GPS PRN the count of the code in column index
// (nine counts of I6 from column 6 per line, continuation lines blank in
// columns 3-5).
std::map<int, int> gps_counts_of(const std::string& text, std::size_t index) {
  std::map<int, int> counts;
  std::istringstream in(text);
  std::string line;
  int prn = 0;
  std::size_t seen = 0;
  while (std::getline(in, line) && line.find("END OF HEADER") == std::string::npos) {
    if (line.size() < 61 || line.find("PRN / # OF OBS", 60) == std::string::npos) continue;
    const std::string id = line.substr(3, 3);
    if (id != "   ") {
      prn = id[0] == 'G' ? std::atoi(id.substr(1).c_str()) : 0;
      seen = 0;
    }
    for (std::size_t k = 0; k < 9; ++k, ++seen) {
      if (prn != 0 && seen == index) counts[prn] = std::atoi(line.substr(6 + 6 * k, 6).c_str());
    }
  }
  return counts;
}

// The column of code among the GPS codes of SYS / # / OBS TYPES.
std::optional<std::size_t> gps_code_index(const std::string& text, const std::string& code) {
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> codes;
  bool gps = false;
  while (std::getline(in, line) && line.find("END OF HEADER") == std::string::npos) {
    if (line.size() < 61 || line.find("SYS / # / OBS TYPES", 60) == std::string::npos) continue;
    if (line[0] != ' ') gps = line[0] == 'G';
    if (!gps) continue;
    for (std::size_t col = 7; col + 3 <= 58; col += 4) {
      if (line.substr(col, 3) != "   ") codes.push_back(line.substr(col, 3));
    }
  }
  const auto at = std::find(codes.begin(), codes.end(), code);
  if (at == codes.end()) return std::nullopt;
  return static_cast<std::size_t>(at - codes.begin());
}

struct HeaderSpan {
  std::optional<GnssTime> first, last;
  double interval = 0.0;
};

std::optional<GnssTime> header_time(const std::string& line) {
  CalendarEpoch e{};
  std::istringstream in(line.substr(0, 43));
  for (double& v : e) {
    if (!(in >> v)) return std::nullopt;
  }
  return time_from_calendar(e);
}

HeaderSpan header_span(const std::string& text) {
  HeaderSpan span;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("END OF HEADER") != std::string::npos) break;
    if (line.size() < 61) continue;
    const std::string label = line.substr(60);
    if (label.find("TIME OF FIRST OBS") == 0) span.first = header_time(line);
    if (label.find("TIME OF LAST OBS") == 0) span.last = header_time(line);
    if (label.find("INTERVAL") == 0) span.interval = std::atof(line.substr(0, 10).c_str());
  }
  return span;
}

class EveryRinex3File : public ::testing::TestWithParam<Rinex3File> {};

TEST_P(EveryRinex3File, EpochsAgainstIndependentCounts) {
  const Rinex3File& file = GetParam();
  KINEPOST_REQUIRE_DATA(stored, file.path);
  const fs::path path = stored;
  const std::string text = decoded_text(path);
  ObsList obs;
  NavData nav;
  std::vector<InputReport> reports;
  const int epochs = read_rinex_files({path.string()}, obs, nav, &reports);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_GE(reports[0].version, 3.0);
  EXPECT_FALSE(reports[0].unsupported);
  if (file.epochs >= 0) {
    EXPECT_EQ(epochs, file.epochs);
  }
  EXPECT_EQ(reports[0].records[0] > 0, file.has_gps);
  EXPECT_EQ(reports[0].record_count(), obs.count());
  ASSERT_GT(obs.count(), 0);

  // Every record carries something; a code is a range (some 2e7 m to 4e7 m,
  // receiver clock offsets of some milliseconds aside), no value in
  // cycles or a value of another column.
  int with_code = 0;
  for (const ObsRecord& r : obs.records) {
    EXPECT_NE(r.prn, 0);
    if (r.pseudorange[0] != 0.0) {
      ++with_code;
      EXPECT_GT(r.pseudorange[0], 1.0e6) << system_letter(r.system) << r.prn;
      EXPECT_LT(r.pseudorange[0], 1.0e8) << system_letter(r.system) << r.prn;
    }
    for (int f = 0; f < 2; ++f) {
      EXPECT_LE(r.lock_lost[static_cast<std::size_t>(f)], 1);
      if (r.phase[static_cast<std::size_t>(f)] == 0.0) {
        EXPECT_EQ(r.lock_lost[static_cast<std::size_t>(f)], 0);
      }
    }
  }
  EXPECT_GT(with_code, obs.count() / 2);

  if (file.header_span) {
    const HeaderSpan span = header_span(text);
    ASSERT_TRUE(span.first && span.last && span.interval > 0.0);
    EXPECT_NEAR(time_diff_seconds(obs.records.front().time, *span.first), 0.0, 1e-6);
    EXPECT_NEAR(time_diff_seconds(obs.records.back().time, *span.last), 0.0, 1e-6);
    const double steps = time_diff_seconds(*span.last, *span.first) / span.interval;
    EXPECT_EQ(epochs, static_cast<int>(std::lround(steps)) + 1);
    // The header's count of C1C for each GPS satellite: the records whose
    // C1 slot holds a value (GPS takes C1C for C1).
    if (const auto c1c = gps_code_index(text, "C1C")) {
      const std::map<int, int> counts = gps_counts_of(text, *c1c);
      std::map<int, int> read;
      for (const ObsRecord& r : obs.records) {
        if (is_gps(r) && r.pseudorange[0] != 0.0) ++read[r.prn];
      }
      for (const auto& [prn, count] : counts) EXPECT_EQ(read[prn], count) << "G" << prn;
      if (!counts.empty())
        std::printf("[ report   ] %s: PRN / # OF OBS of C1C for %zu GPS satellites\n",
                    path.filename().c_str(), counts.size());
    }
  }
}

// Each Hatanaka file of the pairs reads as the very records of its plain
// partner (the same data in Compact RINEX).
TEST(Rinex3Pairs, CompactFilesGiveThePlainRecords) {
  const std::pair<const char*, const char*> PAIRS[] = {{"ACOR00ESP_R_20213550000_01D_30S_MO.crx",
                                                        "ACOR00ESP_R_20213550000_01D_30S_MO.rnx"},
                                                       {"DUTH0630.22D", "DUTH0630.22O"},
                                                       {"VLNS0010.22D", "VLNS0010.22O"},
                                                       {"VLNS0630.22D", "VLNS0630.22O"},
                                                       {"flrs0010.12d", "flrs0010.12o"},
                                                       {"pdel0010.21d", "pdel0010.21o"}};
  for (const auto& [compact, plain] : PAIRS) {
    const std::string dir = "E2_rinex3_reader_cases/hatanaka_pairs/";
    KINEPOST_REQUIRE_DATA(c, dir + compact);
    KINEPOST_REQUIRE_DATA(p, dir + plain);
    ObsList a, b;
    NavData nav;
    ASSERT_GT(read_rinex_files({c.string()}, a, nav), 0) << compact;
    ASSERT_GT(read_rinex_files({p.string()}, b, nav), 0) << plain;
    ASSERT_EQ(a.count(), b.count()) << compact;
    for (int i = 0; i < a.count(); ++i) {
      const ObsRecord& x = a.records[static_cast<std::size_t>(i)];
      const ObsRecord& y = b.records[static_cast<std::size_t>(i)];
      EXPECT_TRUE(x.time.seconds == y.time.seconds && x.time.fraction == y.time.fraction &&
                  x.system == y.system && x.prn == y.prn && x.phase == y.phase &&
                  x.pseudorange == y.pseudorange && x.lock_lost == y.lock_lost && x.band == y.band)
          << compact << " record " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SharedData, EveryRinex3File, ::testing::ValuesIn(FILES),
                         [](const auto& info) {
                           const fs::path p(info.param.path);
                           std::string name = p.parent_path().filename().string().substr(0, 6) +
                                              "_" + p.filename().string();
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace kinepost
