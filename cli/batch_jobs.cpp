/*
 * Turns each table row into the argument list the processing command would get, then lets
 * parse_process_arguments judge it, so option values are not checked here. The header is read
 * first and gives one Column per field; each row is then matched to those columns by position.
 * Header problems end the work before any row is read, while row problems are collected so that
 * one pass reports them together. A single problem empties the result.
 */
#include "cli/batch_jobs.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <stdexcept>

#include "cli/csv.hpp"

namespace kinepost::cli {
namespace {

// Columns that are not options: the files of the job.
enum class FileColumn { Rover, Navigation, Base, Output };
// The order must follow FileColumn, since positions in this array are cast to that enum and back.
constexpr std::array<std::string_view, 4> FILE_COLUMNS = {"rover", "navigation", "base", "output"};

// Options of the command that are the batch's own business or would make a
// job do something else than a run.
constexpr std::array<std::string_view, 3> RESERVED_OPTIONS = {"help", "summary", "version"};

// Either file is set, or option holds the name with its dashes; flag has a meaning only for an
// option.
struct Column {
  std::optional<FileColumn> file;  // a file column, or else an option
  std::string option;              // "--mode"
  bool flag = false;
};

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Names must start with a letter or digit, so "--mode" is refused as a heading, and "mode=x" fails
// on the equals sign and cannot smuggle a value into the option.
bool valid_option_name(const std::string& name) {
  if (name.empty() || !std::isalnum(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '+';
  });
}

std::string at_line(int line, const std::string& what) {
  return "line " + std::to_string(line) + ": " + what;
}

// The columns of the header line; problems go into errors.
std::vector<Column> read_header(const CsvRecord& header, std::vector<std::string>& errors) {
  std::vector<Column> columns;
  std::array<bool, FILE_COLUMNS.size()> seen{};
  for (const std::string& field : header.fields) {
    const std::string name = lower(trimmed(field));
    Column column;
    const auto file = std::find(FILE_COLUMNS.begin(), FILE_COLUMNS.end(), name);
    if (file != FILE_COLUMNS.end()) {
      const auto index = static_cast<std::size_t>(file - FILE_COLUMNS.begin());
      // Only file columns are held to one appearance; a repeated option column passes and adds its
      // argument again.
      if (seen[index])
        errors.push_back(at_line(header.line, "column '" + name + "' appears twice"));
      seen[index] = true;
      column.file = static_cast<FileColumn>(index);
    } else if (!valid_option_name(name) ||
               std::find(RESERVED_OPTIONS.begin(), RESERVED_OPTIONS.end(), name) !=
                   RESERVED_OPTIONS.end()) {
      errors.push_back(at_line(header.line, "unknown column '" + field + "'"));
    } else {
      column.option = "--" + name;
      const ProcessOptionKind kind = process_option_kind(column.option);
      if (kind == ProcessOptionKind::Unknown) {
        errors.push_back(
            at_line(header.line, "unknown column '" + field +
                                     "' (neither a file column nor a processing option)"));
      }
      column.flag = kind == ProcessOptionKind::Flag;
    }
    columns.push_back(std::move(column));
  }
  for (const FileColumn required : {FileColumn::Rover, FileColumn::Output}) {
    if (!seen[static_cast<std::size_t>(required)]) {
      errors.push_back(
          at_line(header.line, "no '" +
                                   std::string(FILE_COLUMNS[static_cast<std::size_t>(required)]) +
                                   "' column"));
    }
  }
  return columns;
}

// yes/no of a flag's cell; nullopt when it is neither.
std::optional<bool> flag_value(const std::string& cell) {
  // Case and outer blanks do not matter: " Yes " becomes "yes" and gives true. A blank cell
  // becomes "" and gives false.
  const std::string value = lower(trimmed(cell));
  for (const char* yes : {"yes", "true", "on", "1"}) {
    if (value == yes) return true;
  }
  for (const char* no : {"", "no", "false", "off", "0"}) {
    if (value == no) return false;
  }
  return std::nullopt;
}

// The job of one record, or nullopt after adding its problems to errors.
std::optional<BatchJob> read_job(const CsvRecord& record, const std::vector<Column>& columns,
                                 std::vector<std::string>& errors) {
  // With a wrong count the cells can't be matched to columns, so the row is given up at once
  // instead of producing misleading follow-up errors.
  if (record.fields.size() != columns.size()) {
    errors.push_back(at_line(record.line, std::to_string(record.fields.size()) +
                                              " fields, the header has " +
                                              std::to_string(columns.size())));
    return std::nullopt;
  }
  BatchJob job;
  job.line = record.line;
  std::array<std::string, FILE_COLUMNS.size()> files;
  // Cleared instead of returning, so that the remaining cells of the row are still checked and
  // reported.
  bool ok = true;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const Column& column = columns[k];
    const std::string& cell = record.fields[k];
    if (column.file) {
      files[static_cast<std::size_t>(*column.file)] = cell;
    } else if (column.flag) {
      const std::optional<bool> on = flag_value(cell);
      if (!on) {
        errors.push_back(at_line(record.line, "column '" + column.option.substr(2) +
                                                  "' takes yes or no, got '" + cell + "'"));
        ok = false;
      } else if (*on) {
        // A flag that is off adds nothing; there is no argument that says no.
        job.arguments.push_back(column.option);
      }
    } else if (!cell.empty()) {
      // Name and value are separate arguments, so a value with spaces needs no quoting. Repeated
      // columns keep their order from left to right.
      job.arguments.push_back(column.option);
      job.arguments.push_back(cell);
    }
  }
  const std::string& output = files[static_cast<std::size_t>(FileColumn::Output)];
  if (output.empty()) {
    errors.push_back(at_line(record.line, "no output file (a batch job writes a file)"));
    ok = false;
  }
  if (!ok) return std::nullopt;
  // Navigation and base are passed even when empty, so that a base without navigation stays in
  // third place. A row with mode "kinematic", output "a.pos" and rover "a.obs" gives: --mode
  // kinematic -o a.pos --summary -- a.obs "" "". The "--" goes before the file names so that one
  // starting with a dash is not read as an option.
  job.arguments.insert(job.arguments.end(),
                       {"-o", output, "--summary", "--",
                        files[static_cast<std::size_t>(FileColumn::Rover)],
                        files[static_cast<std::size_t>(FileColumn::Navigation)],
                        files[static_cast<std::size_t>(FileColumn::Base)]});
  try {
    // Parsing now brings bad values to light before any job has started, and fills the request
    // that the conflict check reads its file names from.
    job.request = parse_process_arguments(job.arguments);
  } catch (const std::runtime_error& e) {
    errors.push_back(at_line(record.line, e.what()));
    return std::nullopt;
  }
  return job;
}

}  // namespace

std::vector<BatchJob> read_batch_jobs(std::string_view text, std::vector<std::string>& errors) {
  std::vector<CsvRecord> records;
  try {
    records = parse_csv(text);
  } catch (const CsvError& e) {
    errors.emplace_back(e.what());
    return {};
  }
  if (records.empty()) {
    errors.emplace_back("line 1: no header line");
    return {};
  }
  // The caller's list may already hold entries, so success is judged by growth and not by
  // emptiness.
  const std::size_t errors_before = errors.size();
  const std::vector<Column> columns = read_header(records.front(), errors);
  if (errors.size() != errors_before) return {};
  std::vector<BatchJob> jobs;
  for (std::size_t k = 1; k < records.size(); ++k) {
    std::optional<BatchJob> job = read_job(records[k], columns, errors);
    if (job) {
      // Record 0 is the header, so k already counts jobs from 1.
      job->number = static_cast<int>(k);
      jobs.push_back(std::move(*job));
    }
  }
  if (errors.size() != errors_before) return {};
  return jobs;
}

}  // namespace kinepost::cli
