// The Compact RINEX decoder on texts made here from the format description:
// the RINEX 2 layout (satellite list continued past twelve, clock offset in
// columns 69-80, observations five to a line, an event record between
// epochs, a line in full starting every satellite afresh) and differences
// of order 5 against a plain encoder with binomial coefficients.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "rinex/decoded_input.hpp"

namespace kinepost {
namespace {

std::string decode(const std::string& compact, std::string* damage = nullptr) {
  DecodedInput input = DecodedInput::from_bytes(compact);
  EXPECT_TRUE(input.compact_rinex());
  std::string text;
  char block[333];
  for (std::size_t got; (got = input.read(block, sizeof block)) > 0;) text.append(block, got);
  if (damage) *damage = input.damage();
  return text;
}

// A header line: text in columns 1-60, the label after it.
std::string header_line(const std::string& text, const std::string& label) {
  std::string line = text;
  line.resize(60, ' ');
  return line + label + "\n";
}

// F14.3 of a value in mm, as printf writes it.
std::string f14_3(std::int64_t mm) {
  char s[40];
  std::snprintf(s, sizeof s, "%14.3f", static_cast<double>(mm) / 1000.0);
  return s;
}

// A clock offset in units of 10^-decimals s, in width columns, written
// without the zero before the point.
std::string clock_field(std::int64_t units, int width, int decimals) {
  char s[40];
  double scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  std::snprintf(s, sizeof s, "%.*f", decimals, static_cast<double>(units) / scale);
  std::string t = s;
  if (t.rfind("0.", 0) == 0) t.erase(0, 1);
  if (t.rfind("-0.", 0) == 0) t.erase(1, 1);
  return std::string(static_cast<std::size_t>(width) - t.size(), ' ') + t;
}

std::string rtrim(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// The text difference of line against the one before.
std::string text_difference(const std::string& before, const std::string& line) {
  std::string d;
  for (std::size_t i = 0; i < std::max(before.size(), line.size()); ++i) {
    const char old = i < before.size() ? before[i] : '\0';
    const char now = i < line.size() ? line[i] : ' ';
    d += now == old ? ' ' : now == ' ' ? '&' : now;
  }
  return rtrim(d);
}

// ---------------------------------------------------------------------------
// RINEX 2

// Six observation types, L1 L2 C1 P1 P2 S1; satellite i of the list.
struct Values {
  std::int64_t v[6];
};

Values values_of(int sat, int epoch) {
  const std::int64_t t = epoch;
  return {{110000000123 + sat * 1000007 + t * 977, -5000000 - sat - t * 3,
           20000000000 + sat * 11 + t * 5, 0, 20000000005 + sat * 11 + t * 5, 45000 + t}};
}

TEST(CompactRinex1, RinexTwoLayoutEventAndFreshStart) {
  std::string compact =
      header_line("1.0                 COMPACT RINEX FORMAT", "CRINEX VERS   / TYPE") +
      header_line("RNX2CRX ver.4.0.7                       21-Dec-26 12:00", "CRINEX PROG / DATE");
  std::string rinex =
      header_line("     2.11           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE") +
      header_line("     6    L1    L2    C1    P1    P2    S1", "# / TYPES OF OBSERV") +
      header_line("", "END OF HEADER");
  compact += rinex;

  std::string list;
  for (int i = 1; i <= 13; ++i) {
    char s[8];
    std::snprintf(s, sizeof s, "G%02d", i);
    list += s;
  }
  // A RINEX 2 observation record: five fields of 16 to a line.
  const auto record = [](const Values& v, bool p1, bool l1, const std::string& flags) {
    std::string line1, line2;
    for (int j = 0; j < 6; ++j) {
      std::string field = (j == 3 && !p1) || (j == 0 && !l1) ? std::string(14, ' ') : f14_3(v.v[j]);
      field += j < 1 ? flags : "  ";
      (j < 5 ? line1 : line2) += field;
    }
    return rtrim(line1) + "\n" + rtrim(line2) + "\n";
  };
  const auto fields = [](const std::vector<std::string>& f, const std::string& flags) {
    std::string line;
    for (std::size_t j = 0; j < f.size(); ++j) line += (j ? " " : "") + f[j];
    return line + (flags.empty() ? "" : " " + flags) + "\n";
  };

  // Epoch 1: 13 satellites, clock -0.000123456 s; satellite 1 with flags.
  const std::string epoch1 = " 26 12 21  0  0  0.0000000  0 13" + list;
  compact += "&" + epoch1.substr(1) + "\n3&-123456\n";
  rinex +=
      epoch1.substr(0, 68) + clock_field(-123456, 12, 9) + "\n" + std::string(32, ' ') + "G13\n";
  for (int i = 1; i <= 13; ++i) {
    const Values v = values_of(i, 0);
    std::vector<std::string> f;
    for (int j = 0; j < 6; ++j) f.push_back(j == 3 ? "" : "3&" + std::to_string(v.v[j]));
    compact += fields(f, i == 1 ? "17" : "");
    rinex += record(v, false, true, i == 1 ? "17" : "  ");
  }

  // Epoch 2: 30 s later, G13 gone, clock +5; first differences, the
  // loss-of-lock flag of satellite 1 cleared.
  const std::string epoch2 = " 26 12 21  0  0 30.0000000  0 12" + list.substr(0, 36);
  compact += text_difference(epoch1, epoch2) + "\n5\n";
  rinex += epoch2 + clock_field(-123451, 12, 9) + "\n";
  for (int i = 1; i <= 12; ++i) {
    const Values a = values_of(i, 0), b = values_of(i, 1);
    std::vector<std::string> f;
    for (int j = 0; j < 6; ++j) f.push_back(j == 3 ? "" : std::to_string(b.v[j] - a.v[j]));
    compact += fields(f, i == 1 ? "&" : "");
    rinex += record(b, false, true, i == 1 ? " 7" : "  ");
  }

  // An event between the epochs, written as it is.
  const std::string event =
      " 26 12 21  0  1  0.0000000  4  1\n" + header_line("ANTENNA MOVED", "COMMENT");
  compact += "&" + event.substr(1);
  rinex += event;

  // Epoch 3, a difference against epoch 2 (the event does not count), no
  // clock; second differences; L1 of satellite 5 missing (its series ends),
  // P1 of satellite 12 starting.
  const std::string epoch3 = " 26 12 21  0  1  0.0000000  0 12" + list.substr(0, 36);
  compact += text_difference(epoch2, epoch3) + "\n\n";
  rinex += epoch3 + "\n";
  for (int i = 1; i <= 12; ++i) {
    const Values a = values_of(i, 0), b = values_of(i, 1), c = values_of(i, 2);
    std::vector<std::string> f;
    for (int j = 0; j < 6; ++j) f.push_back(std::to_string(c.v[j] - 2 * b.v[j] + a.v[j]));
    f[3] = i == 12 ? "3&" + std::to_string(c.v[3]) : "";
    if (i == 5) f[0] = "";
    compact += fields(f, "");
    rinex += record(c, i == 12, i != 5, i == 1 ? " 7" : "  ");
  }

  // Epoch 4 written in full: G05 and G01 start afresh (values and flags).
  const std::string epoch4 = " 26 12 21  0  1 30.0000000  0  2G05G01";
  compact += "&" + epoch4.substr(1) + "\n\n";
  rinex += epoch4 + "\n";
  for (const int i : {5, 1}) {
    const Values v = values_of(i, 3);
    std::vector<std::string> f;
    for (int j = 0; j < 6; ++j) f.push_back(j == 3 ? "" : "3&" + std::to_string(v.v[j]));
    compact += fields(f, "");
    rinex += record(v, false, true, "  ");
  }

  std::string damage;
  EXPECT_EQ(decode(compact, &damage), rinex);
  EXPECT_EQ(damage, "");

  // The same with CRLF line ends decodes to the same text.
  std::string crlf;
  for (const char c : compact) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(decode(crlf), rinex);

  // After a line in full a difference cannot continue a series.
  std::string continued = compact.substr(0, compact.rfind("&26 12 21  0  1 30"));
  continued += "&" + epoch4.substr(1) + "\n\n1 1 1  1 1 1\n";
  decode(continued, &damage);
  EXPECT_NE(damage.find("difference without its initialisation"), std::string::npos) << damage;
}

// ---------------------------------------------------------------------------
// RINEX 3, differences of order 5

// The k-th difference of series y at t (k <= t): sum of (-1)^j C(k, j) y[t-j].
std::int64_t nth_difference(const std::vector<std::int64_t>& y, int t, int k) {
  std::int64_t sum = 0, binomial = 1;
  for (int j = 0; j <= k; ++j) {
    sum += (j % 2 ? -1 : 1) * binomial * y[static_cast<std::size_t>(t - j)];
    binomial = binomial * (k - j) / (j + 1);
  }
  return sum;
}

TEST(CompactRinex3, DifferencesOfOrderFiveRebuildEveryValue) {
  constexpr int ORDER = 5;
  constexpr int EPOCHS = 40;
  std::mt19937_64 random(16);
  std::uniform_int_distribution<std::int64_t> noise(-50000, 50000);
  // G01: C1C; E11: C1C L1C; and the clock: smooth series with noise, some
  // of them negative and below one unit.
  std::vector<std::vector<std::int64_t>> series(4);
  for (int t = 0; t < EPOCHS; ++t) {
    const std::int64_t x = t;
    series[0].push_back(21000000000 + 1234567 * x - 2345 * x * x + 17 * x * x * x + noise(random));
    series[1].push_back(-3 * x * x * x * x * x + 4000 * x * x + noise(random) % 700);
    series[2].push_back(130000000000 + 5 * x * x * x * x - 987654321 * x + noise(random));
    series[3].push_back(-6000 + 321 * x - x * x * x + noise(random) % 100);  // clock, 1e-12 s
  }
  const auto field = [&](int s, int t) {
    const auto& y = series[static_cast<std::size_t>(s)];
    return t == 0 ? std::to_string(ORDER) + "&" + std::to_string(y[0])
                  : std::to_string(nth_difference(y, t, std::min(t, ORDER)));
  };

  std::string compact =
      header_line("3.0                 COMPACT RINEX FORMAT", "CRINEX VERS   / TYPE") +
      header_line("RNX2CRX ver.4.1.0                       21-Dec-26 12:00", "CRINEX PROG / DATE");
  std::string rinex =
      header_line("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE") +
      header_line("G    1 C1C", "SYS / # / OBS TYPES") +
      header_line("E    2 C1C L1C", "SYS / # / OBS TYPES") + header_line("", "END OF HEADER");
  compact += rinex;
  std::string before;
  for (int t = 0; t < EPOCHS; ++t) {
    char epoch[64];
    std::snprintf(epoch, sizeof epoch, "> 2026 12 21 00 %02d %2d.0000000  0  2", t / 2,
                  30 * (t % 2));
    const std::string line = std::string(epoch) + "      G01E11";
    compact += (t == 0 ? line : text_difference(before, line)) + "\n";
    compact += field(3, t) + "\n";
    compact += field(0, t) + "\n";
    compact += field(1, t) + " " + field(2, t) + (t == 0 ? " && 3" : "") + "\n";
    before = line;
    rinex += std::string(epoch) + "      " +
             clock_field(series[3][static_cast<std::size_t>(t)], 15, 12) + "\n";
    rinex += "G01" + f14_3(series[0][static_cast<std::size_t>(t)]) + "\n";
    rinex += "E11" + f14_3(series[1][static_cast<std::size_t>(t)]) + "  " +
             f14_3(series[2][static_cast<std::size_t>(t)]) + " 3\n";
  }
  std::string damage;
  EXPECT_EQ(decode(compact, &damage), rinex);
  EXPECT_EQ(damage, "");

  // Sums beyond 64 bits are damage, not a wrapped value: the last epochs
  // of G01 grow by the largest difference a field can hold.
  std::string growing = compact;
  for (int t = EPOCHS; t < EPOCHS + 12; ++t) {
    char epoch[64];
    std::snprintf(epoch, sizeof epoch, "> 2026 12 21 00 %02d %2d.0000000  0  2", t / 2,
                  30 * (t % 2));
    const std::string line = std::string(epoch) + "      G01E11";
    growing += text_difference(before, line) + "\n\n999999999999999999\n1 1\n";
    before = line;
  }
  const std::string decoded = decode(growing, &damage);
  EXPECT_NE(damage.find("value out of range"), std::string::npos) << damage;
  EXPECT_EQ(decoded.compare(0, rinex.size(), rinex), 0);
}

// An event record (flag 4) whose header lines change the observation types
// of a system: the epochs after it are decoded with the new types, and the
// epoch line after the event continues from the one before it.
TEST(CompactRinex3, EventRecordsChangeTheTypes) {
  const std::string header =
      header_line("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE") +
      header_line("G    1 C1C", "SYS / # / OBS TYPES") + header_line("", "END OF HEADER");
  const std::string compact_header =
      header_line("3.0                 COMPACT RINEX FORMAT", "CRINEX VERS   / TYPE") +
      header_line("RNX2CRX ver.4.1.0                       21-Dec-26 12:00", "CRINEX PROG / DATE") +
      header;
  const std::string epoch1 = "> 2026 12 21 00 00  0.0000000  0  1      G05";
  const std::string event = "> 2026 12 21 00 00 15.0000000  4  2\n" +
                            header_line("G    2 C1C L1C", "SYS / # / OBS TYPES") +
                            header_line("NEW TYPES", "COMMENT");
  const std::string epoch2 = "> 2026 12 21 00 00 30.0000000  0  1      G05";
  const std::string compact = compact_header + epoch1 + "\n\n3&21000000000\n" + event +
                              text_difference(epoch1, epoch2) +
                              "\n\n3&21000000500 3&110000000000 &&&3\n";
  const std::string rinex = header + "> 2026 12 21 00 00  0.0000000  0  1\nG05" +
                            f14_3(21000000000) + "\n" + event +
                            "> 2026 12 21 00 00 30.0000000  0  1\nG05" + f14_3(21000000500) + "  " +
                            f14_3(110000000000) + " 3\n";
  std::string damage;
  EXPECT_EQ(decode(compact, &damage), rinex);
  EXPECT_EQ(damage, "");
}

}  // namespace
}  // namespace kinepost
