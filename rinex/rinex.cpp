// Reader of RINEX observation and navigation files: the runs over files or
// texts and the dispatch of each file, by its header, to the body reader of
// its layout and type.
//
// A RINEX file is a header of 80-column lines, each labelled in columns
// 60-79, closed by "END OF HEADER", followed by a body of fixed-column
// records. The reader takes only what positioning needs: the file type and
// version, the observation types, the broadcast ionosphere coefficients, and
// from the body the phases and pseudoranges of four slots with the
// loss-of-lock bits of the phases, and every GPS broadcast ephemeris.
//
// The parts: decoded_input.* (the bytes of a file, decompressed and
// decoded from Compact RINEX), line_reader.hpp (lines), rinex_header.* (headers),
// rinex2_obs.cpp, rinex3_obs.cpp, rinex2_nav.cpp (bodies), obs_codes.*
// (which RINEX 3 codes fill the slots), read_run.hpp and obs_order.cpp (the
// records of a run, their order and epochs).
#include "rinex/rinex.hpp"

#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/constants.hpp"
#include "rinex/bodies.hpp"
#include "rinex/navigation3.hpp"
#include "rinex/rinex_detail.hpp"

namespace kinepost {
namespace {

using namespace rinex_detail;

// Names for a message, separated by commas; ", ..." when there were more
// than the names kept.
std::string name_list(const std::vector<std::string>& names, bool more) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return more ? text + ", ..." : text;
}

// Takes over the GLONASS channels a header gives for slots no earlier file
// gave.
void take_glonass_channels(const FileHeader& header, ObsList& obs) {
  const auto& given = header.rinex3.glonass_channels;
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (obs.glonass_channels[i] == GLONASS_CHANNEL_UNKNOWN) obs.glonass_channels[i] = given[i];
  }
}

// Reads the observation body of a file of the given layout.
void read_obs_file_body(LineReader& in, const FileHeader& header, Layout layout, ReadRun& run) {
  if (layout == Layout::Rinex3) {
    if (header.rinex3.glonass_entries_passed_over_count > 0) {
      std::fprintf(stderr,
                   "%s : GLONASS SLOT / FRQ # : %d entries passed over (slot beyond 1-%d or "
                   "channel beyond %d..%+d) : %s\n",
                   run.file_name(), header.rinex3.glonass_entries_passed_over_count,
                   SYSTEM_SLOTS[1], GLONASS_MIN_CHANNEL, GLONASS_MAX_CHANNEL,
                   name_list(header.rinex3.glonass_entries_passed_over,
                             header.rinex3.glonass_entries_passed_over_count >
                                 static_cast<int>(header.rinex3.glonass_entries_passed_over.size()))
                       .c_str());
    }
    take_glonass_channels(header, run.obs);
    read_rinex3_obs_body(in, header, run.obs_files, run);
  } else {
    read_rinex2_obs_body(in, header, run.obs_files, run);
  }
}

// The reader's lines for the multi-system navigation reader.
class SourceOfLines final : public LineSource {
 public:
  explicit SourceOfLines(LineReader& in) : in_(in) {}
  bool next(LineText& line) override { return in_.next(line); }

 private:
  LineReader& in_;
};

// Reads the rest of a RINEX 3/4 (or RINEX 2 GLONASS) navigation file: GPS
// records into run.nav.ephemerides under the array's capacity rules, the
// other systems into run.nav.broadcast. A file with GPS records or GPS
// ionosphere coefficients sets nav.iono_params, as a RINEX 2 navigation
// file does. Throws std::bad_alloc when a list cannot grow.
void read_multi_nav(LineReader& in, const FileHeader& header, ReadRun& run) {
  SourceOfLines lines(in);
  NavTarget target{[&run](const Ephemeris& e) {
                     grow_for_one(run.nav.ephemerides, run.nav_capacity, FIRST_NAV_CAPACITY,
                                  run.limits.max_ephemerides);
                     run.nav.ephemerides.push_back(e);
                   },
                   run.nav.broadcast};
  const NavFileSummary summary = read_navigation_rest(lines, header.version_line, target);
  if (!summary.rejected.empty()) {
    std::fprintf(stderr, "navigation file not read : %s\n", summary.rejected.c_str());
    return;
  }
  if (summary.damaged > 0) {
    std::fprintf(stderr, "navigation file : %d damaged records read past\n", summary.damaged);
  }
  if (summary.out_of_range_count > 0) {
    std::fprintf(stderr,
                 "%s : %d records of a satellite beyond its system's numbers or a GLONASS "
                 "channel beyond %d..%+d read past : %s\n",
                 run.file_name(), summary.out_of_range_count, GLONASS_MIN_CHANNEL,
                 GLONASS_MAX_CHANNEL,
                 name_list(summary.out_of_range, summary.out_of_range_unnamed).c_str());
  }
  if (summary.gps_ionosphere) run.nav.iono_params = summary.gps_iono;
}

// Reads one file: the header, then the body its type and version call for.
// An observation file takes the next receiver number; files of any other
// type (GLONASS navigation 'G', meteorological 'M', no type line at all) and
// of a version without a layout contribute nothing; navigation files of
// RINEX 3/4 and RINEX 2 GLONASS files go to the multi-system navigation
// reader (navigation3.hpp). A failed allocation
// empties the list being filled, ends the reading of this file and is
// reported on stderr.
void read_rinex_file(LineReader& in, ReadRun& run) {
  FileHeader header;
  const char type = read_rinex_header(in, header);
  const bool multi_nav = reads_navigation(header.version_line);
  const Layout layout = layout_of(header.version);
  if (run.report) {
    run.report->type = type;
    run.report->version = header.version;
    run.report->unsupported = !multi_nav && layout == Layout::Unsupported &&
                              (type == 'O' || type == 'N');
  }
  if (multi_nav) {
    try {
      read_multi_nav(in, header, run);
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "%s : memory allocation error\n", SOURCE_NAME);
      release(run.nav.ephemerides, run.nav_capacity);
      run.nav.broadcast = BroadcastData{};
    }
    return;
  }
  if (layout == Layout::Unsupported) return;
  // What is left of the navigation files: RINEX 2 GPS navigation.
  if (type == 'N') {
    try {
      read_rinex2_nav_body(in, header, run);
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "%s : memory allocation error\n", SOURCE_NAME);
      release(run.nav.ephemerides, run.nav_capacity);
    }
  } else if (type == 'O') {
    ++run.obs_files;
    if (run.report) run.report->receiver = run.obs_files;
    try {
      read_obs_file_body(in, header, layout, run);
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "%s : memory allocation error\n", SOURCE_NAME);
      release_observations(run);
    }
  }
}

// Reads one input file (standard input without a path); the block buffer
// itself may fail to allocate, which skips the file. Damaged input
// (compressed or Compact RINEX) is read up to the damage, which is reported
// as "<path> : <reason>". False when the file cannot be opened.
bool read_input(const std::string* path, ReadRun& run) {
  try {
    std::optional<DecodedInput> input = path ? DecodedInput::open(*path)
                                             : DecodedInput::standard_input();
    if (!input) return false;
    LineReader in(*input);
    static const std::string STANDARD_INPUT = "standard input";
    run.path = path ? path : &STANDARD_INPUT;
    read_rinex_file(in, run);
    if (const std::string damage = input->damage(); !damage.empty()) {
      std::fprintf(stderr, "%s : %s (read up to the damage)\n",
                   path ? path->c_str() : "standard input", damage.c_str());
    }
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s : memory allocation error\n", SOURCE_NAME);
  }
  return true;
}

// Starts a run: both lists emptied and released; the ionosphere
// coefficients keep their values until a navigation file is read to its end.
void start_run(ReadRun& run) {
  release_observations(run);
  std::vector<ObsRecord>().swap(run.obs.records);
  release(run.nav.ephemerides, run.nav_capacity);
  run.nav.broadcast = BroadcastData{};
  run.obs.glonass_channels = unknown_glonass_channels();
  run.obs_files = 0;
}

// Ends a run: the ephemeris array trimmed to its count, sorted and freed of
// duplicates; the observation list built and sorted into epochs. Returns
// the number of epochs. When the observation list itself cannot be
// allocated, "memory allocation error" goes to stderr and it stays empty.
int finish_run(ReadRun& run) {
  try {
    if (!run.nav.ephemerides.empty()) run.nav.ephemerides.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    // Trimming is only an economy; the array stays as it is.
  }
  sort_unique_ephemerides(run.nav);
  sort_unique_broadcast(run.nav.broadcast);
  try {
    return finish_observations(run);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s : memory allocation error\n", SOURCE_NAME);
    release_observations(run);
    std::vector<ObsRecord>().swap(run.obs.records);
    return 0;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Entries

int read_rinex_files(const std::vector<std::string>& paths, ObsList& obs, NavData& nav,
                     std::vector<InputReport>* reports) {
  ReadRun run{obs, nav, ReadLimits{}};
  start_run(run);
  if (reports) reports->assign(paths.size(), InputReport{});
  if (paths.empty()) {
    read_input(nullptr, run);
  } else {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      run.report = reports ? &(*reports)[i] : nullptr;
      if (run.report) run.report->opened = true;
      const bool opened = read_input(&paths[i], run);
      if (run.report) run.report->opened = opened;
      run.report = nullptr;
      if (!opened) std::fprintf(stderr, "file open error : %s\n", paths[i].c_str());
    }
  }
  return finish_run(run);
}

int read_rinex_texts(const std::vector<std::string_view>& texts, ObsList& obs, NavData& nav) {
  return rinex_detail::read_rinex_texts_limited(texts, obs, nav, ReadLimits{});
}

int rinex_detail::read_rinex_texts_limited(const std::vector<std::string_view>& texts, ObsList& obs,
                                           NavData& nav, const ReadLimits& limits) {
  ReadRun run{obs, nav, limits};
  start_run(run);
  for (const std::string_view text : texts) {
    LineReader in(text);
    read_rinex_file(in, run);
  }
  return finish_run(run);
}

}  // namespace kinepost
