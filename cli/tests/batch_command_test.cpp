// kinepost-cli batch: the CSV reader, the mapping of columns onto the
// processing options, the refusal of conflicting jobs, the Slurm shares,
// and whole batches run side by side against the same jobs run alone.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/batch_command.hpp"
#include "cli/batch_conflicts.hpp"
#include "cli/batch_jobs.hpp"
#include "cli/csv.hpp"
#include "cli/process_options.hpp"
#include "cli_run.hpp"
#include "support/data_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kinepost::cli;

using kinepost::cli::test_support::CliResult;
using kinepost::cli::test_support::read_text;
using kinepost::cli::test_support::ScratchDir;
using kinepost::cli::test_support::shell_quote;

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before a program started next reads it. Binary mode keeps line ends and other bytes
// exactly as given.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A program run in the scratch folder with the environment assignments of
// prefix, output captured (so not on a terminal).
CliResult run_in_scratch(const std::string& program, const std::vector<std::string>& args,
                         const ScratchDir& scratch, const std::string& prefix = "") {
  return kinepost::cli::test_support::run_program(program, args, scratch, prefix, true);
}

// Relative file names in args, such as jobs.csv or a1_kin.pos, are resolved in the scratch folder
// because the program runs there. The prefix lets one call set Slurm variables for the child
// without changing the environment of the test process.
CliResult run_cli(const std::vector<std::string>& args, const ScratchDir& scratch,
                  const std::string& prefix = "") {
  return run_in_scratch(KINEPOST_CLI_PATH, args, scratch, prefix);
}

// ---------------------------------------------------------------- CSV

struct CsvCase {
  // Serves as the suffix of the test's name, so it must be unique in the suite and made of
  // characters GoogleTest accepts in names.
  const char* name;
  std::string text;
  std::vector<std::vector<std::string>> fields;  // expected records
  // Runs parallel to fields, one entry per record. A record that spans several lines counts from
  // its first one.
  std::vector<int> lines;                        // and their first lines
  // When set, fields and lines are not looked at. Only the start of the message is compared, so
  // the rest of its wording is free to change.
  const char* error = nullptr;                   // or the start of the error
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CsvCase. Without it a failure would dump the raw bytes of the struct instead of the case's name.
void PrintTo(const CsvCase& c, std::ostream* os) { *os << c.name; }

class CsvParsing : public ::testing::TestWithParam<CsvCase> {};

TEST_P(CsvParsing, RecordsOrErrorWithLine) {
  const CsvCase& c = GetParam();
  if (c.error != nullptr) {
    try {
      parse_csv(c.text);
      // FAIL returns from the test, so a text that parses without an exception cannot pass. An
      // exception of any type other than CsvError leaves the try block and is reported by
      // GoogleTest as a failure.
      FAIL() << "no error";
    } catch (const CsvError& e) {
      // rfind with position 0 can match only at the very start, so a result of 0 means that the
      // message begins with the expected text.
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
    }
    return;
  }
  const std::vector<CsvRecord> records = parse_csv(c.text);
  // Fatal on purpose: the loop below indexes the expected vectors by the number of records
  // actually read.
  ASSERT_EQ(records.size(), c.fields.size());
  for (std::size_t k = 0; k < records.size(); ++k) {
    EXPECT_EQ(records[k].fields, c.fields[k]) << "record " << k;
    EXPECT_EQ(records[k].line, c.lines[k]) << "record " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rfc4180, CsvParsing,
    ::testing::Values(
        CsvCase{"CrLfAndLf", "a,b\r\n1,2\n3,4", {{"a", "b"}, {"1", "2"}, {"3", "4"}}, {1, 2, 3}},
        CsvCase{"EmptyFieldsAndBlankLines",
                "a,,c\n\n\r\n,,\n",
                {{"a", "", "c"}, {"", "", ""}},
                {1, 4}},
        CsvCase{"QuotedCommaQuoteAndLineBreak",
                "x,\"1,2,3\"\n\"say \"\"hi\"\"\",\"two\r\nlines\"\nlast,1\n",
                {{"x", "1,2,3"}, {"say \"hi\"", "two\r\nlines"}, {"last", "1"}},
                {1, 2, 4}},
        CsvCase{"ByteOrderMarkDropped", "\xEF\xBB\xBFrover\nr.o\n", {{"rover"}, {"r.o"}}, {1, 2}},
        CsvCase{"QuotedEmptyField", "\"\",a\n", {{"", "a"}}, {1}},
        CsvCase{"QuoteInsideUnquoted", "a,b\n1,x\"y\n", {}, {}, "line 2: quote inside"},
        CsvCase{"TextAfterClosingQuote", "a\n\"x\"y\n", {}, {}, "line 2: text after"},
        CsvCase{"QuoteLeftOpen",
                "a\nb\n\"never\nclosed\n",
                {},
                {},
                "line 3: quoted field not closed"},
        CsvCase{"BareCarriageReturn", "a\rb\n", {}, {}, "line 1: carriage return"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- jobs

TEST(ProcessOptionKind, ReadFromTheParser) {
  EXPECT_EQ(process_option_kind("--mode"), ProcessOptionKind::WithValue);
  EXPECT_EQ(process_option_kind("--ref-xyz"), ProcessOptionKind::WithValue);
  EXPECT_EQ(process_option_kind("-o"), ProcessOptionKind::WithValue);
  EXPECT_EQ(process_option_kind("--inst-ar"), ProcessOptionKind::Flag);
  EXPECT_EQ(process_option_kind("--dms"), ProcessOptionKind::Flag);
  EXPECT_EQ(process_option_kind("--no-such-option"), ProcessOptionKind::Unknown);
}

// The option columns become the command's own options: a job reads exactly
// as the command line with the same options.
TEST(BatchJobs, ColumnsAreTheCommandsOptions) {
  // The header shows that names are matched without regard to case or surrounding blanks ("Rover
  // "). Cells holding the list separator are quoted, as the three coordinates are. An empty cell
  // leaves its option out, and so does "no" in a flag column, while "yes" and "TRUE" both set the
  // flag.
  const std::string text =
      "Rover , "
      "output,navigation,base,mode,solution,elmask,ratio,ref-xyz,inst-ar,time,format,dms,sep\n"
      "r.o,a.pos,,b.o,static,backward,15,2.5,\"4833520.38,41536.83,4147461.28\",yes,gpst,llh,no,\";"
      "\"\n"
      "r.o,b.pos,r.n,,single,,,,,,,,TRUE,\n";
  std::vector<std::string> errors;
  const std::vector<BatchJob> jobs = read_batch_jobs(text, errors);
  // The text after << is evaluated only when the assertion fails, so front() is not called on an
  // empty list.
  ASSERT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(jobs.size(), 2u);
  // The empty argument between r.o and b.o holds the place of the navigation file; without it b.o
  // would be taken as navigation. The second job has no base, so its list ends with r.n.
  const std::vector<std::vector<std::string>> command_lines = {
      {"--mode",    "static",  "--solution", "backward",  "--elmask",
       "15",        "--ratio", "2.5",        "--ref-xyz", "4833520.38,41536.83,4147461.28",
       "--inst-ar", "--time",  "gpst",       "--format",  "llh",
       "--sep",     ";",       "-o",         "a.pos",     "r.o",
       "",          "b.o"},
      {"--mode", "single", "--dms", "-o", "b.pos", "r.o", "r.n"}};
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    EXPECT_EQ(jobs[k].number, static_cast<int>(k) + 1);
    EXPECT_EQ(jobs[k].line, static_cast<int>(k) + 2);
    // The expected request goes through the command's own parser in the same working directory, so
    // a navigation name derived from the rover comes out alike on both sides whatever files exist.
    const ProcessRequest expected = parse_process_arguments(command_lines[k]);
    const ProcessRequest& got = jobs[k].request;
    EXPECT_EQ(got.inputs, expected.inputs);
    EXPECT_EQ(got.output_path, expected.output_path);
    // Compared with true and not with expected: neither command line has --summary, yet the jobs
    // of a batch ask for the counts, which its table needs.
    EXPECT_TRUE(got.summary);
    EXPECT_EQ(got.options.mode, expected.options.mode);
    EXPECT_EQ(got.options.solution_type, expected.options.solution_type);
    EXPECT_EQ(got.options.elevation_mask_deg, expected.options.elevation_mask_deg);
    EXPECT_EQ(got.options.validation_threshold, expected.options.validation_threshold);
    EXPECT_EQ(got.options.reference_position, expected.options.reference_position);
    EXPECT_EQ(got.options.instantaneous_ar, expected.options.instantaneous_ar);
    EXPECT_EQ(got.options.time_calendar, expected.options.time_calendar);
    EXPECT_EQ(got.options.lat_lon_dms, expected.options.lat_lon_dms);
    EXPECT_EQ(got.options.field_separator, expected.options.field_separator);
  }
  // A fixed value next to the comparisons above: an empty base cell must give two inputs, not a
  // third empty one.
  EXPECT_EQ(jobs[1].request.inputs, (std::vector<std::string>{"r.o", "r.n"}));
}

struct BadJobsCase {
  const char* name;
  std::string text;
  // The list is complete: the number of errors has to match as well, so an extra message fails the
  // case.
  std::vector<std::string> errors;  // each error's start, in order
};

void PrintTo(const BadJobsCase& c, std::ostream* os) { *os << c.name; }

class BadJobs : public ::testing::TestWithParam<BadJobsCase> {};

TEST_P(BadJobs, EveryProblemWithItsLine) {
  std::vector<std::string> errors;
  EXPECT_TRUE(read_batch_jobs(GetParam().text, errors).empty());
  ASSERT_EQ(errors.size(), GetParam().errors.size()) << (errors.empty() ? "" : errors.front());
  for (std::size_t k = 0; k < errors.size(); ++k) {
    EXPECT_EQ(errors[k].rfind(GetParam().errors[k], 0), 0u) << errors[k];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Refused, BadJobs,
    ::testing::Values(
        BadJobsCase{"Empty", "", {"line 1: no header line"}},
        BadJobsCase{"UnknownColumns",
                    "rover,output,colour,--mode,help\nr.o,a.pos,red,x,y\n",
                    {"line 1: unknown column 'colour'", "line 1: unknown column '--mode'",
                     "line 1: unknown column 'help'"}},
        BadJobsCase{"RequiredColumnsMissing",
                    "navigation,base\nn,b\n",
                    {"line 1: no 'rover' column", "line 1: no 'output' column"}},
        BadJobsCase{"FileColumnTwice",
                    "rover,output,rover\nr,o,r\n",
                    {"line 1: column 'rover' appears twice"}},
        BadJobsCase{"BadValuesAndFieldCounts",
                    "rover,output,base,mode,elmask,inst-ar\n"
                    "r.o,a.pos,b.o,kinematic,10,maybe\n"
                    "r.o,b.pos,b.o,fast,,\n"
                    "r.o,c.pos,b.o,single,ten,\n"
                    "r.o,d.pos\n"
                    "r.o,,b.o,single,,\n"
                    "r.o,f.pos,,dgps,,\n"
                    ",g.pos,,single,,\n"
                    "r.o,h.pos,b.o,single,,\n",
                    {"line 2: column 'inst-ar' takes yes or no, got 'maybe'",
                     "line 3: unknown value for --mode: 'fast'",
                     "line 4: bad number for --elmask: 'ten'", "line 5: 2 fields, the header has 6",
                     "line 6: no output file", "line 7: error : no ref obs file",
                     "line 8: error : no rover obs file"}},
        BadJobsCase{"CsvErrorLine",
                    "rover,output\n\"r.o\"x,a\n",
                    {"line 2: text after the closing quote"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- conflicts

std::vector<BatchJob> jobs_of(const std::string& text) {
  std::vector<std::string> errors;
  std::vector<BatchJob> jobs = read_batch_jobs(text, errors);
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used in
  // a function that returns the jobs.
  EXPECT_TRUE(errors.empty()) << errors.front();
  return jobs;
}

TEST(BatchConflicts, SameOutputOrAnInputUnderAnySpelling) {
  const ScratchDir scratch;
  const fs::path dir = scratch.path();
  // The folder must exist for "sub/../old.pos" to be a valid path to the file system.
  fs::create_directories(dir / "sub");
  write_text(dir / "r.o", "x");
  write_text(dir / "r.n", "x");
  write_text(dir / "old.pos", "x");
  fs::create_symlink(dir / "r.o", dir / "link.o");
  // A hard link has a path of its own and no link to follow, so comparing resolved names would
  // miss it; only the identity of the file shows that hard.pos and old.pos are the same.
  fs::create_hard_link(dir / "old.pos", dir / "hard.pos");
  const std::string d = dir.string();
  struct Case {
    const char* name;
    std::string second_output;  // of the second job; the first writes <d>/old.pos
    std::string second_nav;     // navigation of the second job
    const char* conflict;       // start of the first conflict, or nullptr
    std::size_t count = 1;      // conflicts found
  };
  const std::vector<Case> cases = {
      {"distinct", d + "/new.pos", d + "/r.n", nullptr},
      {"same path", d + "/old.pos", d + "/r.n", "line 3: output '"},
      {"dot segments", d + "/sub/../old.pos", d + "/r.n", "line 3: output '"},
      {"hard link", d + "/hard.pos", d + "/r.n", "line 3: output '"},
      {"new file twice", d + "/sub/../x.pos", d + "/r.n", nullptr},  // only one job writes x.pos
      // both jobs read the rover it writes
      {"writes the rover by a link", d + "/link.o", d + "/r.n", "line 3: output '", 2},
      {"reads the other's output", d + "/new.pos", d + "/old.pos", "line 2: output '"},
      {"writes the navigation of both", d + "/r.n", d + "/r.n", "line 3: output '", 2},
  };
  for (const Case& c : cases) {
    const std::vector<BatchJob> jobs = jobs_of("rover,navigation,output,mode\n" + d + "/r.o," + d +
                                               "/r.n," + d + "/old.pos,single\n" + d + "/r.o," +
                                               c.second_nav + "," + c.second_output + ",single\n");
    const std::vector<std::string> conflicts = find_conflicts(jobs);
    if (c.conflict == nullptr) {
      EXPECT_TRUE(conflicts.empty()) << c.name << ": " << conflicts.front();
    } else {
      ASSERT_EQ(conflicts.size(), c.count) << c.name;
      EXPECT_EQ(conflicts[0].rfind(c.conflict, 0), 0u) << c.name << ": " << conflicts[0];
    }
  }
  // Two jobs writing one new file under two spellings.
  const std::vector<BatchJob> twice =
      jobs_of("rover,output,mode\n" + d + "/r.o," + d + "/sub/../n.pos,single\n" + d + "/r.o," + d +
              "/./n.pos,single\n");
  // n.pos does not exist yet, so there is no file identity to compare: "sub/../n.pos" and
  // "./n.pos" have to be recognised as equal from their paths. The pair is reported once, not once
  // for each job.
  ASSERT_EQ(find_conflicts(twice).size(), 1u);
  // nor may a job write over the batch file
  const std::vector<BatchJob> over =
      jobs_of("rover,output,mode\n" + d + "/r.o," + d + "/./old.pos,single\n");
  // The second argument lists further files that no job may write. Here it names old.pos by its
  // hard link while the job writes "./old.pos", so the check must again see through the spelling.
  ASSERT_EQ(find_conflicts(over, {d + "/hard.pos"}).size(), 1u);
  EXPECT_NE(find_conflicts(over, {d + "/hard.pos"})[0].find("would replace"), std::string::npos);
  EXPECT_NE(find_conflicts(twice)[0].find("also the output of the job on line 2"),
            std::string::npos);
}

// ---------------------------------------------------------------- shards

TEST(BatchShards, FromTheOptionAndFromSlurmArrays) {
  // The index counts from 0, so "2/4" is the third of four shares.
  EXPECT_EQ(parse_shard("2/4")->index, 2);
  EXPECT_EQ(parse_shard("2/4")->count, 4);
  // With four shares the index runs from 0 to 3, which rules out "4/4" and "-1/4". A count of
  // zero, a missing part and text after the number are refused as well.
  for (const char* bad : {"4/4", "-1/4", "1/0", "1", "a/b", "1/4x", "/4", ""}) {
    EXPECT_FALSE(parse_shard(bad)) << bad;
  }
  struct Case {
    // A null pointer stands for a variable that is not set.
    const char *id, *count, *min, *step, *max;
    long index;  // expected share (of 4), -1: an error
  };
  // The share is (id - min) / step: id 20 with minimum 0 and step 10 gives 2, and an unset step
  // counts as 1, so id 3 from minimum 1 gives 2. Id 15 does not fall on a step of 10, and id 5
  // from minimum 1 gives 4, outside 0..3. Where the count is unset it follows from the range: (31
  // - 1) / 10 + 1 = 4.
  const std::vector<Case> cases = {
      {"0", "4", "0", "1", "3", 0},          {"3", "4", "0", "1", "3", 3},
      {"1", "4", "1", "1", "4", 0},          {"4", "4", "1", "1", "4", 3},
      {"20", "4", "0", "10", "30", 2},       {"3", "4", "1", nullptr, "4", 2},
      {"5", "4", "1", "1", "5", -1},         {"15", "4", "0", "10", "30", -1},
      {"x", "4", "0", "1", "3", -1},         {"21", nullptr, "1", "10", "31", 2},
      {"2", nullptr, "0", "1", nullptr, -1},  // no count and no range
  };
  // Null has to remove the variable, not just skip it, or the value of the previous case would
  // remain and decide the result.
  const auto set = [](const char* name, const char* value) {
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  };
  for (const Case& c : cases) {
    set("SLURM_ARRAY_TASK_ID", c.id);
    set("SLURM_ARRAY_TASK_COUNT", c.count);
    set("SLURM_ARRAY_TASK_MIN", c.min);
    set("SLURM_ARRAY_TASK_STEP", c.step);
    set("SLURM_ARRAY_TASK_MAX", c.max);
    std::string error;
    const std::optional<Shard> shard = shard_from_environment(error);
    if (c.index < 0) {
      EXPECT_FALSE(shard) << c.id;
      // The message has to name --shard, the option with which the user can give the share
      // directly.
      EXPECT_NE(error.find("--shard"), std::string::npos) << c.id;
    } else {
      ASSERT_TRUE(shard) << c.id << ": " << error;
      EXPECT_EQ(shard->index, c.index) << c.id;
      EXPECT_EQ(shard->count, 4) << c.id;
    }
  }
  // The environment belongs to the whole test process and is inherited by the programs that later
  // tests start, so a leftover task id would turn their batches into shares.
  for (const char* name : {"SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_COUNT", "SLURM_ARRAY_TASK_MIN",
                           "SLURM_ARRAY_TASK_STEP", "SLURM_ARRAY_TASK_MAX"}) {
    ::unsetenv(name);
  }
  std::string error;
  // Outside an array there is no share and no error either. The empty text is what tells this case
  // apart from an array whose variables make no sense.
  EXPECT_FALSE(shard_from_environment(error));
  EXPECT_TRUE(error.empty());
}

// ---------------------------------------------------------------- whole batches

// Jobs over the shared receiver data: the Aalborg pair, EBRE-BELL and BAHR
// in several modes and output forms, as CSV lines and as the equivalent
// single command lines.
struct RealJob {
  std::string csv;  // rover,navigation,base,output,mode,solution,freq,format,time,inst-ar
  std::vector<std::string> args;  // the same job as a single run
  // Relative to the scratch folder, and distinct for each job because the tests use it as the key
  // of their result maps.
  std::string output;
};

// SetUp builds the same eight jobs before each test, each in two forms that must stay equivalent:
// a CSV row and the arguments of a single run. The tests run them alone and in batches in the
// fixture's own scratch folder and compare files, tables and exit statuses.
class RealBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto a1 = kinepost::testing::data_file("A1_aalborg_8m_2001247/site247j.01o");
    const auto a1_base = kinepost::testing::data_file("A1_aalborg_8m_2001247/site24~1.01o");
    const auto b1 = kinepost::testing::data_file("B1_ebre_bell_115km_2002030/bell030a.02o");
    const auto b1_nav = kinepost::testing::data_file("B1_ebre_bell_115km_2002030/brdc0300.02n");
    const auto b1_base = kinepost::testing::data_file("B1_ebre_bell_115km_2002030/ebre030a.02o");
    const auto c7 = kinepost::testing::data_file("C7_bahr_2004162_1h_nav/bahr1620.04o");
    // Checked before the paths are dereferenced below. A skip in SetUp also keeps the test body
    // from running, so the tests may rely on jobs being filled.
    if (!a1 || !a1_base || !b1 || !b1_nav || !b1_base || !c7) {
      GTEST_SKIP() << "receiver data not found: A1, B1 or C7 (set KINEPOST_DATA_DIR)";
    }
    // Puts a row together in the column order of csv(): three file cells, the output, then six
    // option cells. An options text therefore needs exactly five commas, as in "kinematic,,,,,".
    const auto add = [this](const std::string& files, const std::string& output,
                            const std::string& columns, std::vector<std::string> args) {
      jobs.push_back(RealJob{files + "," + output + "," + columns, std::move(args), output});
    };
    // The empty cell between the two commas is the navigation file, which is then derived from the
    // rover's name; the single run passes an empty argument in the same place.
    const std::string a = a1->string() + ",," + a1_base->string();
    const std::string b = b1->string() + "," + b1_nav->string() + "," + b1_base->string();
    const std::string c = c7->string() + ",,";
    const std::vector<std::string> af = {a1->string(), "", a1_base->string()};
    const std::vector<std::string> bf = {b1->string(), b1_nav->string(), b1_base->string()};
    const std::vector<std::string> cf = {c7->string()};
    // Takes the options by value and appends to that copy: first -o with the output, then the
    // files in the order rover, navigation, base.
    const auto with = [](std::vector<std::string> options, const std::vector<std::string>& files,
                         const std::string& output) {
      options.push_back("-o");
      options.push_back(output);
      options.insert(options.end(), files.begin(), files.end());
      return options;
    };
    // The row says kinematic but the single run passes no --mode, so the two are equal only as
    // long as kinematic is the command's default.
    add(a, "a1_kin.pos", "kinematic,,,,,", with({}, af, "a1_kin.pos"));
    add(a, "a1_comb.pos", "kinematic,combined,l1,xyz,,",
        with({"--solution", "combined", "--freq", "l1", "--format", "xyz"}, af, "a1_comb.pos"));
    add(a, "a1_inst.pos", "static,backward,,,gpst,yes",
        with({"--mode", "static", "--solution", "backward", "--time", "gpst", "--inst-ar"}, af,
             "a1_inst.pos"));
    add(b, "b1_dgps.nmea", "dgps,,,nmea,,",
        with({"--mode", "dgps", "--format", "nmea"}, bf, "b1_dgps.nmea"));
    add(b, "b1_static.pos", "static,combined,,,utc,",
        with({"--mode", "static", "--solution", "combined", "--time", "utc"}, bf, "b1_static.pos"));
    add(c, "c7_single.pos", "single,,,,,", with({"--mode", "single"}, cf, "c7_single.pos"));
    add(c, "c7_back.pos", "single,backward,,xyz,,",
        with({"--mode", "single", "--solution", "backward", "--format", "xyz"}, cf, "c7_back.pos"));
    add(c, "c7_comb.pos", "single,combined,,,,",
        with({"--mode", "single", "--solution", "combined"}, cf, "c7_comb.pos"));
  }

  // The header must keep the order in which SetUp writes the cells; a change to one needs the same
  // change in the other.
  std::string csv(const std::vector<RealJob>& list) const {
    std::string text = "rover,navigation,base,output,mode,solution,freq,format,time,inst-ar\n";
    for (const RealJob& j : list) text += j.csv + "\n";
    return text;
  }

  // The tests pick jobs by position, so the order in SetUp matters: 0 to 2 are the Aalborg runs, 3
  // and 4 the EBRE-BELL runs, 5 to 7 the BAHR runs.
  std::vector<RealJob> jobs;
  ScratchDir scratch;
};

// Eight jobs on four processes at once and on one: every output is the
// single run's byte for byte, and the table reports them.
TEST_F(RealBatch, SideBySideOutputsEqualSingleRuns) {
  std::map<std::string, std::string> alone;
  for (const RealJob& j : jobs) {
    ASSERT_EQ(run_cli(j.args, scratch).status, 0) << j.output;
    alone[j.output] = read_text(scratch.path() / j.output);
    ASSERT_FALSE(alone[j.output].empty()) << j.output;
    // Removed so that a file left by the single run cannot pass for one written by the batch. The
    // loop below removes its outputs for the same reason before the next worker count.
    fs::remove(scratch.path() / j.output);
  }
  write_text(scratch.path() / "jobs.csv", csv(jobs));
  for (const char* workers : {"4", "1"}) {
    const CliResult r = run_cli({"batch", "jobs.csv", "-j", workers}, scratch);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;  // not a terminal: no status line
    for (const RealJob& j : jobs) {
      EXPECT_EQ(read_text(scratch.path() / j.output), alone[j.output])
          << j.output << " -j " << workers;
      fs::remove(scratch.path() / j.output);
    }
    EXPECT_NE(r.out.find("8 jobs: 8 succeeded, 0 failed, 0 not run"), std::string::npos) << r.out;
    // the Aalborg pair fixes all 23 epochs in kinematic L1+L2, BAHR has 120
    EXPECT_NE(r.out.find("    1      2 0                 23  100.0% "), std::string::npos) << r.out;
    // The row starts with job number, CSV line, exit status and epochs, followed by the share of
    // fixed epochs. Job 6 is jobs[5], the single-point run, which has no fixed epochs.
    EXPECT_NE(r.out.find("    6      7 0                120    0.0% "), std::string::npos) << r.out;
  }
}

// The counts a batch reads from each job: the kinematic L1+L2 run fixes
// all 23 epochs of the Aalborg pair, the L1 combined run none; the solution
// file is the same with and without them.
TEST_F(RealBatch, SummaryLineOfASingleRun) {
  std::vector<std::string> args = jobs[0].args;
  ASSERT_EQ(run_cli(args, scratch).status, 0);
  const std::string plain = read_text(scratch.path() / jobs[0].output);
  // Goes in front because the file names end the list. The run writes the same output file again,
  // which is then compared with the text read before.
  args.insert(args.begin(), "--summary");
  const CliResult r = run_cli(args, scratch);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "epochs 23 fixed 23\n");
  EXPECT_EQ(read_text(scratch.path() / jobs[0].output), plain);
  std::vector<std::string> l1 = jobs[1].args;
  l1.insert(l1.begin(), "--summary");
  EXPECT_EQ(run_cli(l1, scratch).out, "epochs 23 fixed 0\n");
  // the counts would mix with solutions on standard output
  const CliResult no_file = run_cli({"--summary", "--mode", "single", "x.o"}, scratch);
  // No x.o exists in the scratch folder, so status 2 and not 3 shows that the combination is
  // refused before the observations are looked for.
  EXPECT_EQ(no_file.status, 2);
  EXPECT_NE(no_file.err.find("--summary needs -o"), std::string::npos) << no_file.err;
}

// A failing job: its messages come with its name, the exit status is 1;
// without --keep-going no further job starts on one worker.
TEST_F(RealBatch, FailuresAndKeepGoing) {
  std::vector<RealJob> list = {jobs[5], jobs[0], jobs[3]};
  list.insert(list.begin(),
              RealJob{scratch.file("missing.o") + ",,,nothing.pos,single,,,,,", {}, "nothing.pos"});
  write_text(scratch.path() / "jobs.csv", csv(list));
  // One worker makes the result certain: with more, other jobs could already be running when the
  // first one fails.
  const CliResult stop = run_cli({"batch", "jobs.csv", "-j", "1"}, scratch);
  EXPECT_EQ(stop.status, 1);
  EXPECT_NE(stop.err.find("job 1 (nothing.pos): error : no observation data"), std::string::npos)
      << stop.err;
  // The table keeps the job's own exit status, 3 for no observations, while the batch as a whole
  // ends with 1.
  EXPECT_NE(stop.out.find("    1      2 3 "), std::string::npos) << stop.out;
  EXPECT_NE(stop.out.find("    2      3 not run "), std::string::npos) << stop.out;
  EXPECT_NE(stop.out.find("4 jobs: 0 succeeded, 1 failed, 3 not run"), std::string::npos)
      << stop.out;
  EXPECT_FALSE(fs::exists(scratch.path() / list[1].output));
  const CliResult going = run_cli({"batch", "jobs.csv", "-j", "1", "--keep-going"}, scratch);
  // Going on does not hide the failure: the status stays 1 although the other three jobs succeed.
  EXPECT_EQ(going.status, 1);
  EXPECT_NE(going.out.find("4 jobs: 3 succeeded, 1 failed, 0 not run"), std::string::npos)
      << going.out;
  EXPECT_TRUE(fs::exists(scratch.path() / list[3].output));
}

// Refused batches start nothing: no output file appears.
TEST_F(RealBatch, RefusedBeforeAnyJobStarts) {
  std::vector<RealJob> list = {jobs[0], jobs[5], jobs[6]};
  list[2].csv.replace(list[2].csv.find("c7_back.pos"), 11, "./a1_kin.pos");
  write_text(scratch.path() / "jobs.csv", csv(list));
  const CliResult r = run_cli({"batch", "jobs.csv"}, scratch);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("jobs.csv:4: output './a1_kin.pos' is also the output of the job on line 2"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("no job started"), std::string::npos);
  EXPECT_TRUE(r.out.empty());
  for (const RealJob& j : list) EXPECT_FALSE(fs::exists(scratch.path() / j.output)) << j.output;
  // a bad value likewise, with its line
  write_text(scratch.path() / "bad.csv", csv({jobs[0]}) + "a,,,x.pos,walking,,,,,\n");
  const CliResult bad = run_cli({"batch", "bad.csv"}, scratch);
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("bad.csv:3: unknown value for --mode: 'walking'"), std::string::npos)
      << bad.err;
  // The valid first row is not run either: one bad row stops the whole batch.
  EXPECT_FALSE(fs::exists(scratch.path() / jobs[0].output));
  // usage errors of the command itself
  for (const std::vector<std::string>& args : {std::vector<std::string>{"batch"},
                                               {"batch", "jobs.csv", "-j", "0"},
                                               {"batch", "jobs.csv", "--shard", "4/4"},
                                               {"batch", "jobs.csv", "--fast"},
                                               {"batch", "no-such.csv"}}) {
    EXPECT_EQ(run_cli(args, scratch).status, 2) << args.back();
  }
}

// The shares of --shard and of a Slurm array task cover the batch once.
TEST_F(RealBatch, ShardsCoverTheBatchOnce) {
  write_text(scratch.path() / "jobs.csv", csv(jobs));
  std::map<std::string, int> runs;
  // Shares 0 and 1 come from the option, share 2 from Slurm variables: task 12 with minimum 10 and
  // no step gives index 2 of 3.
  for (int k = 0; k < 3; ++k) {
    const CliResult r =
        k < 2 ? run_cli({"batch", "jobs.csv", "--shard", std::to_string(k) + "/3"}, scratch)
              : run_cli({"batch", "jobs.csv"}, scratch,
                        "SLURM_ARRAY_TASK_ID=12 SLURM_ARRAY_TASK_MIN=10 "
                        "SLURM_ARRAY_TASK_COUNT=3 ");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("shard " + std::to_string(k) + "/3"), std::string::npos) << r.err;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      // The output name ends its table row, so the line break in the pattern keeps a name from
      // matching elsewhere in the text.
      if (r.out.find("  " + jobs[j].output + "\n") != std::string::npos) {
        ++runs[jobs[j].output];
        // Jobs are dealt out in turn: share 0 gets positions 0, 3 and 6, share 1 gets 1, 4 and 7,
        // and share 2 gets 2 and 5.
        EXPECT_EQ(static_cast<int>(j) % 3, k) << jobs[j].output;
      }
    }
  }
  for (const RealJob& j : jobs) {
    // A job that no share ran has no entry yet; the lookup creates one with 0, which fails here as
    // a count of 2 would.
    EXPECT_EQ(runs[j.output], 1) << j.output;
    EXPECT_TRUE(fs::exists(scratch.path() / j.output)) << j.output;
  }
}

// On a terminal a status line counts the jobs; the outputs stay unchanged.
TEST_F(RealBatch, StatusLineOnlyOnATerminal) {
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "/usr/bin/script (util-linux) missing";
  write_text(scratch.path() / "jobs.csv", csv(jobs));
  // script hands this text to a shell, so the program's path has to be quoted in case it contains
  // blanks.
  const std::string inner = shell_quote(KINEPOST_CLI_PATH) + " batch jobs.csv -j 2";
  // script runs the command on a pseudo-terminal and logs what it shows to tty.log. The e in -qec
  // passes on the command's exit status, without which the check below would say nothing about the
  // batch.
  const CliResult r = run_in_scratch("/usr/bin/script", {"-qec", inner, "tty.log"}, scratch);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string tty = read_text(scratch.path() / "tty.log");
  // The count of 0 shows that the status line is up before the first job has finished.
  EXPECT_NE(tty.find("] 0/8 done"), std::string::npos) << tty;
  EXPECT_NE(tty.find("8 jobs: 8 succeeded"), std::string::npos) << tty;
  for (const RealJob& j : jobs) {
    EXPECT_EQ(read_text(scratch.path() / j.output).find("done"), std::string::npos) << j.output;
  }
}

// The simulated 10-minute 1 Hz drive in six kinematic and static settings,
// all six running at once: long enough to overlap, each output equal to the
// single run's.
TEST(SimulatedBatch, SixOverlappingRunsEqualSingleRuns) {
  const ScratchDir scratch;
  const CliResult sim =
      run_in_scratch(KINEPOST_SIM_PATH, {"short-kinematic", "-o", "sim"}, scratch);
  ASSERT_EQ(sim.status, 0) << sim.err;
  const std::vector<std::vector<std::string>> settings = {
      {"--freq", "l1"},
      {"--solution", "backward"},
      {"--solution", "combined"},
      {"--mode", "static", "--solution", "combined", "--format", "xyz"},
      {"--freq", "l1", "--inst-ar", "--time", "utc"},
      {"--ratio", "0", "--elmask", "15", "--format", "nmea"},
  };
  std::vector<std::string> outputs;
  std::string jobs_text = "rover,base,output,mode,freq,solution,format,inst-ar,time,ratio,elmask\n";
  // Looks up the CSV cell for an option of a single run. --inst-ar is a flag with no value after
  // it, so it becomes "yes"; reading the next element would give "--time" in the fifth setting.
  // Other options must be followed by their value, and an absent one gives an empty cell.
  const auto cell = [](const std::vector<std::string>& o, const std::string& name) -> std::string {
    for (std::size_t k = 0; k < o.size(); ++k) {
      if (o[k] == "--" + name) return name == "inst-ar" ? "yes" : o[k + 1];
    }
    return "";
  };
  std::map<std::string, std::string> alone;
  for (std::size_t k = 0; k < settings.size(); ++k) {
    const std::string output = "run" + std::to_string(k) + ".pos";
    const std::vector<std::string>& o = settings[k];
    // The cells added next must follow the order of the header in jobs_text. There is no
    // navigation column at all, which has to mean the same as the empty argument in the single run
    // below.
    jobs_text += "sim/rover.24o,sim/base.24o," + output;
    for (const char* name :
         {"mode", "freq", "solution", "format", "inst-ar", "time", "ratio", "elmask"}) {
      jobs_text += ',';
      jobs_text += cell(o, name);
    }
    jobs_text += "\n";
    std::vector<std::string> args = o;
    args.insert(args.end(), {"-o", output, "sim/rover.24o", "", "sim/base.24o"});
    ASSERT_EQ(run_cli(args, scratch).status, 0) << output;
    alone[output] = read_text(scratch.path() / output);
    fs::remove(scratch.path() / output);
    outputs.push_back(output);
  }
  write_text(scratch.path() / "jobs.csv", jobs_text);
  // As many workers as jobs, so that none has to wait for another to finish.
  const CliResult r = run_cli({"batch", "jobs.csv", "-j", "6"}, scratch);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const std::string& output : outputs) {
    EXPECT_EQ(read_text(scratch.path() / output), alone[output]) << output;
  }
  // 600 epochs each; the kinematic L1+L2 runs fix nearly all of them
  EXPECT_NE(r.out.find("    2      3 0                600 "), std::string::npos) << r.out;
}

}  // namespace
