// Reader of RINEX 3.00-3.05 and 4.00 navigation files and of RINEX 2
// GLONASS navigation files.
//
// A RINEX 3 record is a first line "Snn yyyy mm dd hh mm ss" with three
// D19.12 values from column 23, then continuation lines of four D19.12
// values from column 4: seven of them for the Kepler systems (GPS, Galileo,
// BeiDou, QZSS, NavIC), three for GLONASS (four since 3.05) and SBAS. A
// RINEX 4 file puts a line "> EPH Snn MSG" (or ION, STO, EOP) before each
// record; the record itself keeps the RINEX 3 layout. Records are told
// apart by their first column (a system letter, or '>'), never by counting
// lines, so that a record with an extra or a missing line cannot shift the
// records behind it. A record whose numbers cannot be read is dropped and
// counted; the reading goes on with the next record.
#include "rinex/navigation3.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/constants.hpp"
#include "common/gtime.hpp"
#include "rinex/rinex.hpp"

namespace kinepost::rinex_detail {

Ephemeris gps_ephemeris_of(int prn, const GnssTime& toc,
                           const std::array<double, GPS_RECORD_VALUES>& d) {
  Ephemeris e;
  const int week = truncate_to_int(d[21]);
  e.prn = prn;
  e.clock_ref_time = toc;
  e.clock_bias = d[0];
  e.clock_drift = d[1];
  e.clock_drift_rate = d[2];
  e.issue_ephemeris = truncate_to_int(d[3]);
  e.radius_sin = d[4];
  e.mean_motion_delta = d[5];
  e.mean_anomaly = d[6];
  e.latitude_cos = d[7];
  e.eccentricity = d[8];
  e.latitude_sin = d[9];
  e.semi_major_axis = d[10] * d[10];  // the file gives sqrt(A)
  e.orbit_ref_seconds = d[11];
  e.orbit_ref_time = time_from_gps_week(week, d[11]);
  e.inclination_cos = d[12];
  e.node_longitude = d[13];
  e.inclination_sin = d[14];
  e.inclination = d[15];
  e.radius_cos = d[16];
  e.perigee_argument = d[17];
  e.node_rate = d[18];
  e.inclination_rate = d[19];
  e.accuracy = truncate_to_int(d[23]);
  e.health = truncate_to_int(d[24]);
  e.group_delay = d[25];
  e.issue_clock = truncate_to_int(d[26]);
  e.transmit_time = time_from_gps_week(week, d[27]);
  return e;
}

namespace {

constexpr int LABEL_COLUMN = 60;
constexpr int FIELD_WIDTH = 19;
constexpr int FIRST_LINE_COLUMNS[3] = {23, 42, 61};
constexpr int ORBIT_COLUMNS[4] = {4, 23, 42, 61};
constexpr int GLONASS2_FIRST_COLUMNS[3] = {22, 41, 60};
constexpr int GLONASS2_ORBIT_COLUMNS[4] = {3, 22, 41, 60};

// Lines kept per record; longer records are read past beyond them.
constexpr int MAX_RECORD_LINES = 12;
// Lines a record needs: the first line and its continuations.
constexpr int KEPLER_LINES = 8;
constexpr int GLONASS_LINES = 4;
constexpr int MAX_VALUES = 3 + 4 * (MAX_RECORD_LINES - 1);

constexpr const char* SYSTEM_LETTERS = "GRECJSI";

int letter_index(char c) {
  const char* at = std::strchr(SYSTEM_LETTERS, c);
  return (c != '\0' && at != nullptr) ? static_cast<int>(at - SYSTEM_LETTERS) : -1;
}

bool has_label(LineText line, std::string_view label) {
  if (line.size <= LABEL_COLUMN) return false;
  const std::string_view tail(line.data + LABEL_COLUMN,
                              static_cast<std::size_t>(line.size - LABEL_COLUMN));
  return tail.find(label) != std::string_view::npos;
}

char char_at(LineText line, int col) { return col >= 0 && col < line.size ? line.data[col] : '\0'; }

bool is_blank(LineText line) {
  for (int i = 0; i < line.size; ++i) {
    if (!is_c_space(line.data[i])) return false;
  }
  return true;
}

// One line copied out of the source, so that it outlives the next read.
struct LineCopy {
  std::array<char, 256> text{};
  int size = 0;
  void assign(LineText line) {
    size = std::min(line.size, 255);
    std::memcpy(text.data(), line.data, static_cast<std::size_t>(size));
  }
  LineText view() const { return LineText{text.data(), size}; }
};

// The lines of one record.
struct Record {
  std::array<LineCopy, MAX_RECORD_LINES> lines{};
  int count = 0;
  void add(LineText line) {
    if (count < MAX_RECORD_LINES) lines[static_cast<std::size_t>(count)].assign(line);
    if (count < MAX_RECORD_LINES + 1) ++count;
  }
  int kept() const { return std::min(count, MAX_RECORD_LINES); }
  LineText line(int i) const { return lines[static_cast<std::size_t>(i)].view(); }
};

// UTC to GPS time by the leap seconds: those of the file when it gives
// them, otherwise those of the table at that instant.
GnssTime gps_from_utc(const GnssTime& utc, int leap_seconds) {
  if (leap_seconds >= 0) return time_add_seconds(utc, leap_seconds);
  for (const auto& row : leap_second_table) {
    const CalendarEpoch start{row[0], row[1], row[2], row[3], row[4], row[5]};
    if (time_diff_seconds(utc, time_from_calendar(start)) >= 0.0) {
      return time_add_seconds(utc, -row[6]);
    }
  }
  return utc;
}

// The state of reading one file.
class FileReader {
 public:
  FileReader(LineSource& in, NavTarget& target, NavFileSummary& summary)
      : in_(in), target_(target), summary_(summary) {}

  // Header lines after the version line; false when the header never ends.
  bool read_header() {
    LineText line;
    while (in_.next(line)) {
      if (line.size <= LABEL_COLUMN) continue;
      if (has_label(line, "IONOSPHERIC CORR")) {
        read_iono_line(line);
      } else if (has_label(line, "TIME SYSTEM CORR")) {
        read_time_correction(line);
      } else if (has_label(line, "LEAP SECONDS")) {
        const int leap = field_int(line, 0, 6);
        if (leap > 0 && leap < 100) {
          leap_seconds_ = leap;
          target_.broadcast.leap_seconds = leap;
        }
      } else if (has_label(line, "ION ALPHA")) {  // a RINEX 2 header
        for (int i = 0; i < 4; ++i)
          gps_iono_[static_cast<std::size_t>(i)] = field_number(line, 3 + 12 * i, 11);
        gps_iono_seen_ = true;
      } else if (has_label(line, "ION BETA")) {
        for (int i = 0; i < 4; ++i)
          gps_iono_[static_cast<std::size_t>(4 + i)] = field_number(line, 3 + 12 * i, 11);
        gps_iono_seen_ = true;
      } else if (has_label(line, "END OF HEADER")) {
        if (leap_seconds_ < 0) leap_seconds_ = target_.broadcast.leap_seconds;
        return true;
      }
    }
    return false;
  }

  // The body of a RINEX 3 file: records begin with a system letter.
  void read_body3() {
    bool have = in_.next(current_);
    while (have) {
      if (letter_index(char_at(current_, 0)) < 0) {
        have = in_.next(current_);
        continue;
      }
      Record record;
      record.add(current_);
      while ((have = in_.next(current_)) && char_at(current_, 0) == ' ' && !is_blank(current_)) {
        record.add(current_);
      }
      take_record(record, 0, "");
    }
  }

  // The body of a RINEX 4 file: records begin with '>'.
  void read_body4() {
    bool have = in_.next(current_);
    while (have) {
      if (char_at(current_, 0) != '>') {
        have = in_.next(current_);
        continue;
      }
      Record record;
      record.add(current_);
      while ((have = in_.next(current_)) && char_at(current_, 0) != '>') record.add(current_);
      take_record4(record);
    }
  }

  // The body of a RINEX 2 GLONASS file: four lines per record, the first
  // one with a readable epoch.
  void read_body_glonass2() {
    LineText line;
    while (in_.next(line)) {
      GnssTime toc;
      if (!field_time(line, 2, 20, toc)) continue;
      std::array<double, MAX_VALUES> d{};
      const int slot = field_int(line, 0, 2);
      for (int i = 0; i < 3; ++i)
        d[static_cast<std::size_t>(i)] = field_number(line, GLONASS2_FIRST_COLUMNS[i], FIELD_WIDTH);
      bool complete = true;
      for (int k = 1; k < GLONASS_LINES; ++k) {
        if (!in_.next(line)) {
          complete = false;
          break;
        }
        for (int i = 0; i < 4; ++i) {
          d[static_cast<std::size_t>(3 + 4 * (k - 1) + i)] =
              field_number(line, GLONASS2_ORBIT_COLUMNS[i], FIELD_WIDTH);
        }
      }
      if (!complete) {
        ++summary_.damaged;
        break;
      }
      ++summary_.records[1];
      store_glonass(slot, toc, d);
    }
  }

  void finish() {
    if (gps_iono_seen_ || summary_.stored[0] > 0) {
      summary_.gps_ionosphere = true;
      summary_.gps_iono = gps_iono_;
    }
  }

 private:
  // "TIME SYSTEM CORR": type in columns 0-3, a0 D17.10 from column 5, a1
  // D16.9 from column 22, the reference time I6 from column 38 and week I5
  // from column 44. Lines with numbers that cannot be read are passed over.
  void read_time_correction(LineText line) {
    TimeSystemCorrection c;
    for (int i = 0; i < 4; ++i) c.type[static_cast<std::size_t>(i)] = char_at(line, i);
    c.a0 = field_number(line, 5, 17);
    c.a1 = field_number(line, 22, 16);
    const double seconds = field_number(line, 38, 7);
    const double week = field_number(line, 45, 5);
    if (!std::isfinite(c.a0) || !std::isfinite(c.a1) || !(seconds >= 0.0 && seconds <= 604800.0) ||
        !(week >= 0.0 && week <= 100000.0)) {
      return;
    }
    c.reference_seconds = static_cast<int>(seconds);
    c.reference_week = static_cast<int>(week);
    target_.broadcast.time_corrections.push_back(c);
  }

  // "IONOSPHERIC CORR": type in columns 0-3, four D12.4 values from column 5.
  void read_iono_line(LineText line) {
    const std::string_view type(line.data, 4);
    std::array<double, 4> v{};
    for (int i = 0; i < 4; ++i) v[static_cast<std::size_t>(i)] = field_number(line, 5 + 12 * i, 12);
    const auto set_half = [&](GnssSystem system, int half) {
      SystemIonosphere& iono = target_.broadcast.ionosphere[static_cast<std::size_t>(system)];
      auto& seen = half_seen_[static_cast<std::size_t>(system)][static_cast<std::size_t>(half)];
      if (seen) return;  // BeiDou repeats its lines per hour: the first one holds
      seen = true;
      iono.present = true;
      for (int i = 0; i < 4; ++i)
        iono.coefficients[static_cast<std::size_t>(4 * half + i)] = v[static_cast<std::size_t>(i)];
      if (system == GnssSystem::Gps) {
        for (int i = 0; i < 4; ++i)
          gps_iono_[static_cast<std::size_t>(4 * half + i)] = v[static_cast<std::size_t>(i)];
        gps_iono_seen_ = true;
      }
    };
    if (type == "GPSA") set_half(GnssSystem::Gps, 0);
    else if (type == "GPSB") set_half(GnssSystem::Gps, 1);
    else if (type == "QZSA") set_half(GnssSystem::Qzss, 0);
    else if (type == "QZSB") set_half(GnssSystem::Qzss, 1);
    else if (type == "BDSA") set_half(GnssSystem::BeiDou, 0);
    else if (type == "BDSB") set_half(GnssSystem::BeiDou, 1);
    else if (type == "GAL ") {
      SystemIonosphere& iono =
          target_.broadcast.ionosphere[static_cast<std::size_t>(GnssSystem::Galileo)];
      if (!iono.present) {
        iono.present = true;
        for (int i = 0; i < 3; ++i)
          iono.coefficients[static_cast<std::size_t>(i)] = v[static_cast<std::size_t>(i)];
      }
    }
  }

  // A RINEX 4 record: the '>' line and the lines behind it.
  void take_record4(const Record& record) {
    const LineText head = record.line(0);
    const std::string_view kind = head.size >= 5 ? std::string_view(head.data + 2, 3) : "";
    std::string message;
    for (int c = 10; c < std::min(head.size, 14); ++c) {
      if (!is_c_space(head.data[c])) message.push_back(head.data[c]);
    }
    if (kind == "EPH") {
      if (record.kept() < 2) {
        ++summary_.damaged;
        return;
      }
      if (message == "LNAV" || message == "INAV" || message == "FNAV" || message == "D1" ||
          message == "D2" || message == "FDMA") {
        const int sys = letter_index(char_at(head, 6));
        // The record's satellite must be the one the '>' line names.
        if (sys < 0 || char_at(record.line(1), 0) != head.data[6] ||
            field_int(record.line(1), 1, 2) != field_int(head, 7, 2)) {
          ++summary_.damaged;
          return;
        }
        take_record(record, 1, message);
      } else {
        // CNAV, CNV1, CNV2, SBAS, L1NV, ...: read past
        const int sys = letter_index(char_at(head, 6));
        if (sys >= 0) ++summary_.records[static_cast<std::size_t>(sys)];
        else ++summary_.damaged;
      }
    } else if (kind == "ION") {
      ++summary_.ionosphere_records;
      take_ionosphere4(record, head, message);
    } else if (kind == "STO") {
      ++summary_.time_offset_records;
    } else if (kind == "EOP") {
      ++summary_.earth_orientation_records;
    } else {
      ++summary_.damaged;
    }
  }

  // "> ION": Klobuchar alpha0-2 on the first data line behind its epoch,
  // alpha3 and beta0-2 on the second, beta3 on the third; Galileo's
  // NeQuick ai0-ai2 on the first.
  void take_ionosphere4(const Record& record, LineText head, const std::string& message) {
    const int sys = letter_index(char_at(head, 6));
    const bool klobuchar = message == "LNAV" || message == "D1D2";
    const bool nequick = message == "IFNV";
    if (sys < 0 || (!klobuchar && !nequick) || record.kept() < 2) return;  // BDGIM, NavIC, ...
    std::array<double, MAX_VALUES> d{};
    const int values = read_values(record, 1, d);
    const auto system = system_from_letter(SYSTEM_LETTERS[sys]);
    if (!system) return;  // NavIC's coefficients: read past
    if ((klobuchar && values < 8) || (nequick && values < 3)) {
      ++summary_.damaged;
      return;
    }
    for (int i = 0; i < 8; ++i) {
      if (!std::isfinite(d[static_cast<std::size_t>(i)])) {
        ++summary_.damaged;
        return;
      }
    }
    SystemIonosphere& iono = target_.broadcast.ionosphere[static_cast<std::size_t>(*system)];
    if (iono.present) return;  // the first of the file holds
    iono.present = true;
    const int n = klobuchar ? 8 : 3;
    for (int i = 0; i < n; ++i)
      iono.coefficients[static_cast<std::size_t>(i)] = d[static_cast<std::size_t>(i)];
    if (*system == GnssSystem::Gps && !gps_iono_seen_) {
      for (int i = 0; i < 8; ++i)
        gps_iono_[static_cast<std::size_t>(i)] = d[static_cast<std::size_t>(i)];
      gps_iono_seen_ = true;
    }
  }

  // The values of a record whose first line (with its epoch) is line
  // first: three on it, four on each line after it. Returns how many
  // value places the lines hold.
  static int read_values(const Record& record, int first, std::array<double, MAX_VALUES>& d) {
    const LineText head = record.line(first);
    for (int i = 0; i < 3; ++i)
      d[static_cast<std::size_t>(i)] = field_number(head, FIRST_LINE_COLUMNS[i], FIELD_WIDTH);
    int n = 3;
    for (int k = first + 1; k < record.kept() && n + 4 <= MAX_VALUES; ++k) {
      for (int i = 0; i < 4; ++i)
        d[static_cast<std::size_t>(n + i)] =
            field_number(record.line(k), ORBIT_COLUMNS[i], FIELD_WIDTH);
      n += 4;
    }
    return n;
  }

  // A RINEX 3 record (or the body of a RINEX 4 "> EPH") starting at line
  // first of record.
  void take_record(const Record& record, int first, const std::string& message) {
    const LineText head = record.line(first);
    const int letter = letter_index(char_at(head, 0));
    const int lines = record.kept() - first;
    if (letter < 0) {
      ++summary_.damaged;
      return;
    }
    const char system_letter = SYSTEM_LETTERS[letter];
    ++summary_.records[static_cast<std::size_t>(letter)];
    if (system_letter == 'S' || system_letter == 'I') return;  // read past
    GnssTime toc;
    const int number = field_int(head, 1, 2);
    const bool glonass = system_letter == 'R';
    if (!field_time(head, 4, 19, toc) || lines < (glonass ? GLONASS_LINES : KEPLER_LINES)) {
      ++summary_.damaged;
      return;
    }
    std::array<double, MAX_VALUES> d{};
    read_values(record, first, d);
    if (system_letter == 'G') {
      std::array<double, GPS_RECORD_VALUES> row{};
      std::copy_n(d.begin(), GPS_RECORD_VALUES, row.begin());
      // The PRN is stored as written, as the RINEX 2 reader stores it.
      target_.add_gps(gps_ephemeris_of(number, toc, row));
      ++summary_.stored[0];
      return;
    }
    if (glonass) {
      store_glonass(number, toc, d);
      return;
    }
    store_kepler(letter, number, toc, d, message);
  }

  bool all_finite(const std::array<double, MAX_VALUES>& d, int n) {
    for (int i = 0; i < n; ++i) {
      if (!std::isfinite(d[static_cast<std::size_t>(i)])) return false;
    }
    return true;
  }

  void store_kepler(int letter, int number, const GnssTime& toc_system,
                    const std::array<double, MAX_VALUES>& d, const std::string& message) {
    const GnssSystem system = *system_from_letter(SYSTEM_LETTERS[letter]);
    // Weeks beyond MAX_WEEK (the year 3900) are no broadcast week.
    constexpr double MAX_WEEK = 100000.0;
    if (satellite_index(system, number) < 0) {
      note_out_of_range(satellite_name(SYSTEM_LETTERS[letter], number));
      return;
    }
    if (!all_finite(d, GPS_RECORD_VALUES) || !(d[10] > 0.0) ||
        !(d[21] >= 0.0 && d[21] <= MAX_WEEK)) {
      ++summary_.damaged;
      return;
    }
    KeplerEphemeris e;
    e.satellite = Satellite{system, number};
    const int week = truncate_to_int(d[21]);
    e.week = week;
    // The epochs of the record are in the system's own time scale.
    int gps_week = week;
    double shift = 0.0;
    if (system == GnssSystem::BeiDou) {
      gps_week = week + BEIDOU_WEEK_ZERO;
      shift = BEIDOU_TIME_OFFSET;
    }
    e.clock_ref_time = time_add_seconds(toc_system, shift);
    e.orbit_ref_time = time_add_seconds(time_from_gps_week(gps_week, d[11]), shift);
    e.transmit_time = time_add_seconds(time_from_gps_week(gps_week, d[27]), shift);
    e.orbit_ref_seconds = d[11];
    e.clock_bias = d[0];
    e.clock_drift = d[1];
    e.clock_drift_rate = d[2];
    e.issue = truncate_to_int(d[3]);
    e.radius_sin = d[4];
    e.mean_motion_delta = d[5];
    e.mean_anomaly = d[6];
    e.latitude_cos = d[7];
    e.eccentricity = d[8];
    e.latitude_sin = d[9];
    e.semi_major_axis = d[10] * d[10];
    if (!std::isfinite(e.semi_major_axis)) {  // sqrt(A) beyond 1e154
      ++summary_.damaged;
      return;
    }
    e.inclination_cos = d[12];
    e.node_longitude = d[13];
    e.inclination_sin = d[14];
    e.inclination = d[15];
    e.radius_cos = d[16];
    e.perigee_argument = d[17];
    e.node_rate = d[18];
    e.inclination_rate = d[19];
    e.accuracy = d[23];
    e.health = truncate_to_int(d[24]);
    switch (system) {
      case GnssSystem::Galileo:
        e.data_sources = truncate_to_int(d[20]);
        e.group_delays = {d[25], d[26]};
        if (message == "FNAV") e.message = NavMessage::Fnav;
        else if (message == "INAV") e.message = NavMessage::Inav;
        else
          e.message = (e.data_sources & GALILEO_SOURCE_FNAV_E5A) != 0 ? NavMessage::Fnav
                                                                      : NavMessage::Inav;
        break;
      case GnssSystem::BeiDou:
        e.group_delays = {d[25], d[26]};
        e.issue_clock = truncate_to_int(d[28]);
        if (message == "D1") e.message = NavMessage::D1;
        else if (message == "D2") e.message = NavMessage::D2;
        else e.message = (number <= 5 || number >= 59) ? NavMessage::D2 : NavMessage::D1;
        break;
      default:  // QZSS
        e.group_delays = {d[25], 0.0};
        e.issue_clock = truncate_to_int(d[26]);
        e.message = NavMessage::Lnav;
        break;
    }
    target_.broadcast.kepler.push_back(e);
    ++summary_.stored[static_cast<std::size_t>(letter)];
  }

  // d: -tau_n, gamma_n, tk; X, X', X'', health; Y, Y', Y'', channel; Z, Z',
  // Z'', age (km, km/s, km/s^2), the epoch in UTC.
  void store_glonass(int slot, const GnssTime& toc_utc, const std::array<double, MAX_VALUES>& d) {
    if (satellite_index(GnssSystem::Glonass, slot) < 0) {
      note_out_of_range(satellite_name('R', slot));
      return;
    }
    if (!all_finite(d, 15)) {
      ++summary_.damaged;
      return;
    }
    // The channel decides the satellite's carrier frequencies: a record
    // with none of the 14 channels is of no use to a phase or an
    // ionosphere model and is dropped like a record out of range.
    const double channel = d[10];
    if (!(channel >= GLONASS_MIN_CHANNEL && channel <= GLONASS_MAX_CHANNEL)) {
      std::array<char, 32> value{};
      std::snprintf(value.data(), value.size(), "%.6g", channel);
      note_out_of_range(satellite_name('R', slot) + " channel " + value.data());
      return;
    }
    GlonassEphemeris g;
    g.slot = slot;
    g.ref_time = gps_from_utc(toc_utc, leap_seconds_);
    g.clock_bias = d[0];
    g.frequency_bias = d[1];
    g.frame_time = d[2];
    constexpr double KM = 1000.0;
    g.position = {d[3] * KM, d[7] * KM, d[11] * KM};
    g.velocity = {d[4] * KM, d[8] * KM, d[12] * KM};
    g.acceleration = {d[5] * KM, d[9] * KM, d[13] * KM};
    g.health = truncate_to_int(d[6]);
    g.frequency_channel = truncate_to_int(d[10]);
    g.age = d[14];
    target_.broadcast.glonass.push_back(g);
    ++summary_.stored[1];
  }

  // A record dropped for a number out of range, named for the message
  // (each name once).
  void note_out_of_range(const std::string& name) {
    ++summary_.damaged;
    ++summary_.out_of_range_count;
    std::vector<std::string>& names = summary_.out_of_range;
    if (std::find(names.begin(), names.end(), name) != names.end()) return;
    if (names.size() < static_cast<std::size_t>(NavFileSummary::MAX_NAMED_RECORDS)) {
      names.push_back(name);
    } else {
      summary_.out_of_range_unnamed = true;
    }
  }

  // "E40", "R05": the system letter and the number in two digits (more
  // where the number has them).
  static std::string satellite_name(char letter, int number) {
    std::string digits = std::to_string(number);
    if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
    return std::string(1, letter) + digits;
  }

  LineSource& in_;
  NavTarget& target_;
  NavFileSummary& summary_;
  LineText current_;
  int leap_seconds_ = -1;
  std::array<double, 8> gps_iono_ = DEFAULT_IONO_PARAMS;
  bool gps_iono_seen_ = false;
  std::array<std::array<bool, 2>, GNSS_SYSTEM_COUNT> half_seen_{};
};

// Lines of a text in memory, cut as the file reader cuts them (at most 255
// characters, through the line end).
class TextLines final : public LineSource {
 public:
  explicit TextLines(std::string_view text) : text_(text) {}
  bool next(LineText& line) override {
    if (pos_ >= text_.size()) return false;
    const std::size_t available = std::min<std::size_t>(text_.size() - pos_, 255);
    const std::size_t nl = text_.substr(pos_, available).find('\n');
    const std::size_t taken = nl == std::string_view::npos ? available : nl + 1;
    std::size_t visible = taken;
    const std::size_t nul = text_.substr(pos_, taken).find('\0');
    if (nul != std::string_view::npos) visible = nul;
    line = LineText{text_.data() + pos_, static_cast<int>(visible)};
    pos_ += taken;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

double version_of_line(LineText line) { return field_number(line, 0, 10); }

bool reads_navigation(const VersionLine& version) {
  const double v = version.version;
  if (version.type == 'N') return v >= 3.0 && v < 5.0;
  if (version.type == 'G') return v >= 2.0 && v < 3.0;
  return false;
}

NavFileSummary read_navigation_rest(LineSource& in, const VersionLine& version, NavTarget& target) {
  NavFileSummary summary;
  if (!version.first_line) {
    summary.rejected = "lines before RINEX VERSION / TYPE: the file is damaged";
    return summary;
  }
  FileReader reader(in, target, summary);
  if (!reader.read_header()) {
    summary.rejected = "no END OF HEADER";
    return summary;
  }
  if (version.type == 'G') {
    reader.read_body_glonass2();
  } else if (version.version >= 4.0) {
    reader.read_body4();
  } else {
    reader.read_body3();
  }
  reader.finish();
  return summary;
}

NavFileSummary read_navigation_text(std::string_view text, NavData& nav) {
  TextLines lines(text);
  LineText first;
  NavFileSummary summary;
  if (!lines.next(first) || !has_label(first, "RINEX VERSION / TYPE")) {
    summary.rejected = "the first line is no RINEX VERSION / TYPE";
    return summary;
  }
  VersionLine version{version_of_line(first), char_at(first, 20), true};
  if (!reads_navigation(version)) {
    summary.rejected = "no multi-system navigation file";
    return summary;
  }
  NavTarget target{[&nav](const Ephemeris& e) { nav.ephemerides.push_back(e); }, nav.broadcast};
  summary = read_navigation_rest(lines, version, target);
  if (summary.gps_ionosphere) nav.iono_params = summary.gps_iono;
  sort_unique_ephemerides(nav);
  sort_unique_broadcast(nav.broadcast);
  return summary;
}

namespace {

// I/NAV and F/NAV are two broadcasts of one satellite; D1/D2 and LNAV one.
int message_family(NavMessage m) { return m == NavMessage::Fnav ? 1 : 0; }

// Orders of instants read from files (finite fractions; whole seconds of
// any size, so no difference of them is formed unless they are close).
bool time_less(const GnssTime& a, const GnssTime& b) {
  if (a.seconds != b.seconds) return a.seconds < b.seconds;
  return a.fraction < b.fraction;
}

bool within_1ms(const GnssTime& a, const GnssTime& b) {
  std::int64_t whole = 0;
  if (__builtin_sub_overflow(a.seconds, b.seconds, &whole) || whole > 2 || whole < -2) return false;
  return std::fabs(static_cast<double>(whole) + a.fraction - b.fraction) <= 0.001;
}

}  // namespace

void sort_unique_broadcast(BroadcastData& broadcast) {
  auto& kepler = broadcast.kepler;
  std::stable_sort(kepler.begin(), kepler.end(),
                   [](const KeplerEphemeris& a, const KeplerEphemeris& b) {
                     const int ia = satellite_index(a.satellite);
                     const int ib = satellite_index(b.satellite);
                     if (ia != ib) return ia < ib;
                     if (message_family(a.message) != message_family(b.message)) {
                       return message_family(a.message) < message_family(b.message);
                     }
                     return time_less(a.orbit_ref_time, b.orbit_ref_time);
                   });
  const auto same_kepler = [](const KeplerEphemeris& a, const KeplerEphemeris& b) {
    return a.satellite == b.satellite && message_family(a.message) == message_family(b.message) &&
           within_1ms(a.orbit_ref_time, b.orbit_ref_time) &&
           within_1ms(a.clock_ref_time, b.clock_ref_time);
  };
  kepler.erase(std::unique(kepler.begin(), kepler.end(), same_kepler), kepler.end());

  auto& glonass = broadcast.glonass;
  std::stable_sort(glonass.begin(), glonass.end(),
                   [](const GlonassEphemeris& a, const GlonassEphemeris& b) {
                     if (a.slot != b.slot) return a.slot < b.slot;
                     return time_less(a.ref_time, b.ref_time);
                   });
  const auto same_glonass = [](const GlonassEphemeris& a, const GlonassEphemeris& b) {
    return a.slot == b.slot && within_1ms(a.ref_time, b.ref_time);
  };
  glonass.erase(std::unique(glonass.begin(), glonass.end(), same_glonass), glonass.end());
}

}  // namespace kinepost::rinex_detail
