// Every plain RINEX 3/4 observation file of the shared data (E1-E5): read
// through read_rinex_files, the epoch count against an independent scan
// (E_README.md) and, where the header tells the truth (E_README.md lists
// the headers that do not), against TIME OF FIRST OBS, TIME OF LAST OBS and
// INTERVAL. Gzipped plain files are unpacked into a temporary folder;
// Compact RINEX (Hatanaka) files are skipped with a message.
#include <gtest/gtest.h>

#include <cmath>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/gtime.hpp"
#include "rinex/rinex.hpp"
#include "support/data_dir.hpp"

namespace kinepost {
namespace {

namespace fs = std::filesystem;

struct Rinex3File {
  const char* path;
  int epochs;        // independent scan (E_README.md)
  bool header_span;  // TIME OF FIRST/LAST OBS and INTERVAL describe the data
  bool has_gps;
};

std::ostream& operator<<(std::ostream& os, const Rinex3File& f) { return os << f.path; }

const Rinex3File FILES[] = {
    {"E2_rinex3_reader_cases/hatanaka_pairs/ACOR00ESP_R_20213550000_01D_30S_MO.rnx", 25, false, true},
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
    {"E3_sim_static_skydel_GERCQIS/iono-Klob_tropo-Saast/SkydelRINEX_S_20230080959_04H_02Z_MO.rnx", 49,
     false, true},
    {"E3_sim_static_skydel_GERCQIS/iono-none_tropo-none/SkydelRINEX_S_20230080000_04H_MO.rnx", 49, false,
     true},
    {"E3_sim_static_skydel_GERCQIS/iono-none_tropo-none/Septentrio-PolaRx5TR.obs", 49, false, true},
    {"E4_sim_static_spirent_GERCQI/iono-Klob_tropo-Saast/Spirent_RINEX_MO.obs", 49, false, true},
    {"E4_sim_static_spirent_GERCQI/iono-none_tropo-none/Spirent_RINEX_MO.obs", 49, false, true},
    {"E4_sim_static_spirent_GERCQI/iono-none_tropo-none/Septentrio-PolaRx5T.obs", 49, false, true},
    // Compact RINEX: read once a Compact RINEX decoder sits under the reader.
    {"E1_rinex3_real_stations/KMS300DNK_2022-159_RINEX4/KMS300DNK_R_20221591000_01H_30S_MO.crx", -1,
     false, true},
    {"E1_rinex3_real_stations/WUHN00CHN_2025-001/WUHN00CHN_R_20250010000_01D_30S_MO.crx", -1, false, true},
    {"E5_tlse_nist_2023001_mgex_sp3/TLSE00FRA_R_20230010100_10S_01S_MO.crx.gz", -1, false, true},
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A gzipped file unpacked into the test's temporary folder.
std::optional<fs::path> gunzip(const fs::path& path) {
  const fs::path dir = fs::temp_directory_path() / ("kinepost-rinex3-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path out = dir / path.stem();
  const std::string command = "gzip -dc '" + path.string() + "' > '" + out.string() + "'";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return out;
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
  const std::string name = stored.filename().string();
  if (name.find(".crx") != std::string::npos) {
    GTEST_SKIP() << "Compact RINEX: needs the Compact RINEX decoder under the reader";
  }
  fs::path path = stored;
  if (stored.extension() == ".gz") {
    const auto unpacked = gunzip(stored);
    ASSERT_TRUE(unpacked) << "gzip -dc failed";
    path = *unpacked;
  }
  const std::string text = slurp(path);
  ObsList obs;
  NavData nav;
  std::vector<InputReport> reports;
  const int epochs = read_rinex_files({path.string()}, obs, nav, &reports);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_GE(reports[0].version, 3.0);
  EXPECT_FALSE(reports[0].unsupported);
  EXPECT_EQ(epochs, file.epochs);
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
  }
}

INSTANTIATE_TEST_SUITE_P(SharedData, EveryRinex3File, ::testing::ValuesIn(FILES),
                         [](const auto& info) {
                           const fs::path p(info.param.path);
                           std::string name = p.parent_path().filename().string().substr(0, 6) + "_" +
                                              p.filename().string();
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace kinepost
