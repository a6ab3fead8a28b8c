// The input layers on real files: Compact RINEX decoded byte for byte to
// the plain files of the same data, every compressed and Compact RINEX file
// of the multi-system data sets decoded without damage (epochs against the
// header), recognition by content whatever the name, round trips through
// /bin/gzip and /bin/bzip2, and damaged streams ending in one message with
// whole lines or epochs kept.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "rinex/decoded_input.hpp"
#include "rinex/rinex.hpp"
#include "support/data_dir.hpp"

namespace kinepost {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Everything an input gives, read in blocks of the given size.
std::string read_all(DecodedInput& input, std::size_t block = 65536) {
  std::string text;
  std::vector<char> buffer(block);
  for (;;) {
    const std::size_t got = input.read(buffer.data(), buffer.size());
    text.append(buffer.data(), got);
    if (got < buffer.size()) return text;
  }
}

std::string decode_file(const fs::path& path, std::string* damage = nullptr) {
  std::optional<DecodedInput> input = DecodedInput::open(path.string());
  EXPECT_TRUE(input.has_value()) << path;
  if (!input) return {};
  std::string text = read_all(*input);
  if (damage) *damage = input->damage();
  return text;
}

// A folder of its own under the system's temporary folder, removed after.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kinepost-input-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs a shell command in dir; true when it succeeds.
bool run_in(const fs::path& dir, const std::string& command) {
  const std::string line = "cd '" + dir.string() + "' && " + command + " 2>/dev/null";
  return std::system(line.c_str()) == 0;
}

int count_lines_starting(const std::string& text, const std::string& start) {
  int n = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (text.compare(at, start.size(), start) == 0) ++n;
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return n;
}

const char* const PAIRS_DIR = "E2_rinex3_reader_cases/hatanaka_pairs/";

struct Pair {
  const char* compact;
  const char* plain;
};

const Pair HATANAKA_PAIRS[] = {
    {"ACOR00ESP_R_20213550000_01D_30S_MO.crx", "ACOR00ESP_R_20213550000_01D_30S_MO.rnx"},
    {"DUTH0630.22D", "DUTH0630.22O"},
    {"VLNS0010.22D", "VLNS0010.22O"},
    {"VLNS0630.22D", "VLNS0630.22O"},
    {"flrs0010.12d", "flrs0010.12o"},
    {"pdel0010.21d", "pdel0010.21o"},
};

// ---------------------------------------------------------------------------
// Byte for byte against the plain files, read in blocks of many sizes (the
// decoder hands out epochs across block borders).

TEST(CompactRinexPairs, DecodeToThePlainFileByteForByte) {
  KINEPOST_REQUIRE_DATA(first, std::string(PAIRS_DIR) + HATANAKA_PAIRS[0].compact);
  for (const Pair& pair : HATANAKA_PAIRS) {
    SCOPED_TRACE(pair.compact);
    const auto compact = testing::data_file(std::string(PAIRS_DIR) + pair.compact);
    const auto plain = testing::data_file(std::string(PAIRS_DIR) + pair.plain);
    ASSERT_TRUE(compact && plain);
    const std::string expected = slurp(*plain);
    std::string damage;
    EXPECT_EQ(decode_file(*compact, &damage), expected);
    EXPECT_EQ(damage, "");
    const std::string bytes = slurp(*compact);
    for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      DecodedInput input = DecodedInput::from_bytes(bytes);
      EXPECT_TRUE(input.compact_rinex());
      EXPECT_EQ(read_all(input, block), expected) << "blocks of " << block;
    }
  }
}

// The same data through the reader: the Compact file gives the records the
// plain file gives.
TEST(CompactRinexPairs, ReadBackAsThePlainFile) {
  KINEPOST_REQUIRE_DATA(compact, std::string(PAIRS_DIR) + "flrs0010.12d");
  KINEPOST_REQUIRE_DATA(plain, std::string(PAIRS_DIR) + "flrs0010.12o");
  ObsList from_compact, from_plain;
  NavData nav;
  const int epochs = read_rinex_files({compact.string()}, from_compact, nav);
  EXPECT_EQ(epochs, read_rinex_files({plain.string()}, from_plain, nav));
  ASSERT_EQ(from_compact.records.size(), from_plain.records.size());
  for (std::size_t i = 0; i < from_plain.records.size(); ++i) {
    EXPECT_EQ(from_compact.records[i].phase, from_plain.records[i].phase);
    EXPECT_EQ(from_compact.records[i].pseudorange, from_plain.records[i].pseudorange);
  }
}

// Gzip and bzip2 made by the system's own programs around the Compact file
// and around the plain file, under names that say nothing (".txt", none).
TEST(CompressedInput, IndependentRoundTripsWhateverTheName) {
  KINEPOST_REQUIRE_DATA(compact, std::string(PAIRS_DIR) + "ACOR00ESP_R_20213550000_01D_30S_MO.crx");
  KINEPOST_REQUIRE_DATA(plain, std::string(PAIRS_DIR) + "ACOR00ESP_R_20213550000_01D_30S_MO.rnx");
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  fs::copy_file(compact, dir.path() / "compact");
  fs::copy_file(plain, dir.path() / "plain");
  if (!run_in(dir.path(),
              "gzip -c compact > notes.txt && gzip -9 -c plain > plain.txt && "
              "bzip2 -c compact > data && cat plain.txt plain.txt > twice.txt")) {
    GTEST_SKIP() << "gzip or bzip2 not available";
  }
  const std::string expected = slurp(plain);
  struct Case {
    const char* name;
    Compression compression;
    bool compact;
    std::string text;
  };
  const Case cases[] = {
      {"notes.txt", Compression::gzip, true, expected},
      {"plain.txt", Compression::gzip, false, expected},
      {"data", Compression::bzip2, true, expected},
      {"twice.txt", Compression::gzip, false, expected + expected},  // two gzip members
      {"compact", Compression::none, true, expected},
      {"plain", Compression::none, false, expected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<DecodedInput> input = DecodedInput::open((dir.path() / c.name).string());
    ASSERT_TRUE(input.has_value());
    EXPECT_EQ(input->compression(), c.compression);
    EXPECT_EQ(input->compact_rinex(), c.compact);
    EXPECT_EQ(read_all(*input), c.text);
    EXPECT_EQ(input->damage(), "");
  }
}

// A plain file named like a compressed one stays plain.
TEST(CompressedInput, NamesDoNotDecide) {
  KINEPOST_REQUIRE_DATA(plain, std::string(PAIRS_DIR) + "DUTH0630.22O");
  TempDir dir;
  fs::copy_file(plain, dir.path() / "DUTH0630.22O.gz");
  fs::copy_file(plain, dir.path() / "DUTH0630.crx.Z");
  for (const char* name : {"DUTH0630.22O.gz", "DUTH0630.crx.Z"}) {
    std::string damage;
    EXPECT_EQ(decode_file(dir.path() / name, &damage), slurp(plain)) << name;
    EXPECT_EQ(damage, "") << name;
  }
}

// ---------------------------------------------------------------------------
// Every compressed or Compact file of the multi-system data sets.

struct HeaderSpan {
  double interval = 0;
  double first = -1;  // seconds into the month of TIME OF FIRST OBS
  double last = -1;   // and of TIME OF LAST OBS (-1: none)
};

double seconds_in_month(const std::string& line) {
  std::istringstream s(line);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  double sec = 0;
  if (!(s >> y >> mo >> d >> h >> mi >> sec)) return -1;
  return d * 86400.0 + h * 3600.0 + mi * 60.0 + sec;  // spans within a month
}

HeaderSpan header_span(const std::string& text) {
  HeaderSpan span;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find("END OF HEADER") != std::string::npos) break;
    if (line.find("INTERVAL") != std::string::npos) span.interval = std::atof(line.c_str());
    if (line.find("TIME OF FIRST OBS") != std::string::npos) span.first = seconds_in_month(line);
    if (line.find("TIME OF LAST OBS") != std::string::npos) span.last = seconds_in_month(line);
  }
  return span;
}

std::vector<fs::path> compressed_files() {
  std::vector<fs::path> files;
  const auto root = testing::shared_data_dir();
  if (!root) return files;
  for (const char* set :
       {"E1_rinex3_real_stations", "E2_rinex3_reader_cases", "E3_sim_static_skydel_GERCQIS",
        "E4_sim_static_spirent_GERCQI", "E5_tlse_nist_2023001_mgex_sp3"}) {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(*root / set, ec)) {
      if (!entry.is_regular_file()) continue;
      char head[4] = {};
      std::ifstream(entry.path(), std::ios::binary).read(head, sizeof head);
      const bool compressed = compression_of(std::string_view(head, sizeof head)) !=
                              Compression::none;
      std::string first;
      std::getline(std::ifstream(entry.path()) >> std::noskipws, first);
      if (compressed || first.find("CRINEX VERS") != std::string::npos)
        files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Each Compact file's epochs: as many epoch lines as the header's span and
// interval call for where the file covers its span (the excerpts and the
// files with gaps hold fewer, never more), and after each epoch line as many
// satellite lines as it counts. Compressed plain files decode to what gzip
// -dc gives (checked in the round trips above) without damage.
TEST(CompressedInput, EveryFileOfTheMultiSystemSetsDecodes) {
  const std::vector<fs::path> files = compressed_files();
  if (files.empty()) GTEST_SKIP() << "multi-system data not found (set KINEPOST_DATA_DIR)";
  // Files whose epochs fill the header's span completely.
  const std::vector<std::string> complete = {"AJAC00FRA_R_20242090000_01D_30S_MO.crx.gz",
                                             "ESBC00DNK_R_20201770000_01D_30S_MO.crx.gz",
                                             "GRAS00FRA_R_20223151700_15M_01S_MO.crx.gz",
                                             "NIST00USA_R_20230010000_01D_30S_MO.crx.gz",
                                             "TLSE00FRA_R_20230010000_30M_30S_GO.crx.gz"};
  int compact_files = 0;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    std::optional<DecodedInput> input = DecodedInput::open(file.string());
    ASSERT_TRUE(input.has_value());
    const std::string text = read_all(*input);
    EXPECT_EQ(input->damage(), "");
    EXPECT_GT(text.size(), 1000u);
    if (!input->compact_rinex()) continue;
    ++compact_files;
    const bool rinex3 = text.size() > 5 && (text[5] == '3' || text[5] == '4');
    const HeaderSpan span = header_span(text);
    int epochs = 0;
    std::istringstream in(text.substr(text.find('\n', text.find("END OF HEADER")) + 1));
    for (std::string line; std::getline(in, line);) {
      ASSERT_GE(line.size(), 32u) << "epoch line expected: " << line;
      const int flag = line[rinex3 ? 31 : 28] - '0';
      const int count = std::atoi(line.substr(rinex3 ? 32 : 29, 3).c_str());
      if (flag >= 2 && flag <= 5) {
        for (int i = 0; i < count && std::getline(in, line); ++i) {
        }
        continue;
      }
      ++epochs;
      int skip = count;
      if (!rinex3) {
        // continuation lines of the satellite list, then one to three lines
        // per satellite (types / 5, rounded up)
        const std::size_t types_at = text.find("# / TYPES OF OBSERV");
        const int types = std::atoi(text.substr(text.rfind('\n', types_at) + 1, 6).c_str());
        skip = (count - 1) / 12 + count * ((types + 4) / 5);
      }
      for (int i = 0; i < skip; ++i) {
        ASSERT_TRUE(std::getline(in, line)) << "epoch " << epochs << " cut short";
        if (rinex3 && line.size() >= 3) {
          ASSERT_NE(line[0], '>') << "epoch " << epochs;
        }
      }
    }
    EXPECT_GT(epochs, 0);
    if (span.interval > 0 && span.first >= 0 && span.last >= span.first) {
      const int spanned = static_cast<int>((span.last - span.first) / span.interval + 0.5) + 1;
      EXPECT_LE(epochs, spanned);
      if (std::find(complete.begin(), complete.end(), file.filename().string()) != complete.end()) {
        EXPECT_EQ(epochs, spanned);
      }
    }
  }
  EXPECT_GE(compact_files, 17);
}

// The Compact RINEX 1.0 file (RINEX 2.11, GPS, a day at 30 s with an event
// record each hour) through the reader: every epoch of the day, and the
// first values as the compressed text gives them (C1 of G07 at 00:00:00 is
// "3&24482102132", P2 "3&24482104087", both in mm).
TEST(CompactRinex1, ReadsTheWholeDay) {
  KINEPOST_REQUIRE_DATA(york, "E2_rinex3_reader_cases/rinex2_compressed/york0440.15d");
  ObsList obs;
  NavData nav;
  EXPECT_EQ(read_rinex_files({york.string()}, obs, nav), 2880);
  ASSERT_FALSE(obs.records.empty());
  const ObsRecord& first = obs.records.front();
  EXPECT_EQ(first.prn, 3);  // records are sorted by PRN within the epoch
  const std::string text = decode_file(york);
  EXPECT_EQ(count_lines_starting(text, " 15  2 13"), 2880 + 23);  // 23 hourly event records
  EXPECT_NE(
      text.find(
          "\n 15  2 13  0  0  0.0000000  0 10G07G27G19G03G23G20G09G31G10G16\n"
          "  -5936986.22147  -4618665.92344                  24482102.1324\n"
          "                  24482104.0874                         42.0004         28.0004\n\n"),
      std::string::npos);
}

// ---------------------------------------------------------------------------
// Damage.

struct Damage {
  const char* name;
  std::function<std::string(const std::string&)> change;
  const char* reason;  // part of the message
  int epochs_kept;     // whole epochs delivered before the damage
};

// The text with the first occurrence of what in its k-th body line (1: the
// line after END OF HEADER) replaced.
std::string replace_in_line(const std::string& text, int k, const std::string& what,
                            const std::string& with) {
  std::size_t at = text.find('\n', text.find("END OF HEADER"));
  for (int i = 1; i < k; ++i) at = text.find('\n', at + 1);
  at = text.find(what, at + 1);
  return text.substr(0, at) + with + text.substr(at + what.size());
}

// The plain file's header and first n epochs.
std::string plain_epochs(const std::string& plain, int n) {
  std::size_t at = plain.find("END OF HEADER");
  for (int i = 0; i <= n; ++i) {
    at = plain.find("\n>", at + 1);
    if (at == std::string::npos) return plain;
  }
  return plain.substr(0, at + 1);
}

TEST(CompactRinexDamage, EndsAfterTheLastWholeEpochWithTheLine) {
  KINEPOST_REQUIRE_DATA(compact, std::string(PAIRS_DIR) + "DUTH0630.22D");
  KINEPOST_REQUIRE_DATA(plain, std::string(PAIRS_DIR) + "DUTH0630.22O");
  const std::string text = slurp(compact);
  const std::string expected = slurp(plain);
  // The body of DUTH0630.22D: epoch lines 1 (written in full, 18
  // satellites), 21 (17) and 40, each followed by its clock line (empty)
  // and the satellites' lines.
  const Damage cases[] = {
      {"letter in a number",
       [](const std::string& t) { return replace_in_line(t, 42, "2861", "28x1"); }, "bad number",
       2},
      {"difference before its start",
       [](const std::string& t) { return replace_in_line(t, 3, "3&", ""); },
       "difference without its initialisation", 0},
      {"order 0", [](const std::string& t) { return replace_in_line(t, 3, "3&", "0&"); },
       "bad difference order", 0},
      {"clock", [](const std::string& t) { return replace_in_line(t, 22, "\n", "1-2\n"); },
       "bad number (clock offset)", 1},
      {"cut within an epoch", [](const std::string& t) { return t.substr(0, t.size() - 300); },
       "data ends within an epoch", 2},
      {"satellite count beyond the list",
       [](const std::string& t) { return replace_in_line(t, 1, " 0 18 ", " 0 99 "); },
       "satellite list shorter than its count", 0},
      {"difference first",
       [](const std::string& t) { return replace_in_line(t, 1, "> 2022", "  2022"); },
       "before the first full epoch line", 0},
      {"cut within the header",
       [](const std::string& t) { return t.substr(0, t.find("END OF HEADER") - 100); },
       "data ends within the header", -1},
      {"unknown version", [](const std::string& t) { return "2.0" + t.substr(3); },
       "unsupported Compact RINEX version \"2.0\"", -1},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string damaged = c.change(text);
    DecodedInput input = DecodedInput::from_bytes(damaged);
    const std::string decoded = read_all(input, 1000);
    EXPECT_NE(input.damage().find(c.reason), std::string::npos) << input.damage();
    EXPECT_EQ(input.damage().rfind("Compact RINEX line ", 0), 0u) << input.damage();
    if (c.epochs_kept >= 0) {
      EXPECT_EQ(decoded, plain_epochs(expected, c.epochs_kept));
    } else {
      EXPECT_EQ(decoded, "");  // no header, no file
    }
  }
}

// Truncated and corrupted gzip, bzip2 and compress streams: whole lines of
// what came before, one message naming the file through the reader.
TEST(CompressedDamage, EndsAtALineEndWithOneMessageNamingTheFile) {
  KINEPOST_REQUIRE_DATA(compact, std::string(PAIRS_DIR) + "flrs0010.12d");
  KINEPOST_REQUIRE_DATA(plain, std::string(PAIRS_DIR) + "flrs0010.12o");
  KINEPOST_REQUIRE_DATA(dot_z, "E2_rinex3_reader_cases/rinex2_compressed/ac660270.18o.Z");
  TempDir dir;
  fs::copy_file(compact, dir.path() / "compact");
  fs::copy_file(plain, dir.path() / "plain");
  if (!run_in(dir.path(),
              "gzip -c compact > c.gz && gzip -c plain > p.gz && bzip2 -c plain > p.bz2")) {
    GTEST_SKIP() << "gzip or bzip2 not available";
  }
  const std::string expected = slurp(plain);
  const std::string gz = slurp(dir.path() / "c.gz");
  const std::string plain_gz = slurp(dir.path() / "p.gz");
  const std::string bz2 = slurp(dir.path() / "p.bz2");
  const std::string z = slurp(dot_z);
  std::string not_deflate = plain_gz;
  not_deflate[2] = '\x07';  // compression method other than deflate
  std::string bad_crc = plain_gz;
  bad_crc[bad_crc.size() - 6] = static_cast<char>(bad_crc[bad_crc.size() - 6] ^ 0x10);
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"compact.gz cut", gz.substr(0, gz.size() / 2), "damaged gzip data"},
      {"plain.gz cut", plain_gz.substr(0, plain_gz.size() - 9), "damaged gzip data"},
      {"gzip header only", plain_gz.substr(0, 5), "damaged gzip data"},
      {"gzip of another method", not_deflate, "damaged gzip data (not a valid header)"},
      {"gzip with a wrong CRC", bad_crc, "damaged gzip data (CRC mismatch)"},
      {"plain.bz2 cut", bz2.substr(0, bz2.size() / 3), "damaged bzip2 data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir.path() / c.name;
    write_file(path, c.bytes);
    std::string damage;
    const std::string decoded = decode_file(path, &damage);
    EXPECT_NE(damage.find(c.reason), std::string::npos) << damage;
    EXPECT_TRUE(decoded.empty() || decoded.back() == '\n');
    EXPECT_EQ(expected.compare(0, decoded.size(), decoded), 0);  // the start of the file

    ::testing::internal::CaptureStderr();
    ObsList obs;
    NavData nav;
    read_rinex_files({path.string()}, obs, nav);
    const std::string message = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(message, path.string() + " : " + damage + " (read up to the damage)\n");
  }

  // A compress stream has no end marker nor check: cut, it is a shorter
  // file, read as far as it goes.
  const fs::path cut_z = dir.path() / "cut.Z";
  write_file(cut_z, z.substr(0, z.size() / 2));
  std::string damage;
  const std::string decoded = decode_file(cut_z, &damage);
  const std::string whole = decode_file(dot_z);
  EXPECT_EQ(damage, "");
  EXPECT_GT(decoded.size(), whole.size() / 3);
  EXPECT_EQ(whole.compare(0, decoded.size(), decoded), 0);
}

}  // namespace
}  // namespace kinepost
