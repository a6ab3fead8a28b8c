/*
 * Turns comma-separated text into records in one forward pass over a view of the caller's text.
 * records() skips empty lines and leaves the others to record(), which collects fields until a
 * line end or the end of the text; field() passes a field that opens with a quote on to
 * quoted_field(). They all share pos_ and line_, and the first malformed field ends the parse with
 * a CsvError.
 */
#include "cli/csv.hpp"

namespace kinepost::cli {
namespace {

[[noreturn]] void fail(int line, const std::string& what) {
  throw CsvError("line " + std::to_string(line) + ": " + what);
}

// Walks the text once; pos always points at the next unread character.
class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : text_(text) {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  }

  std::vector<CsvRecord> records() {
    std::vector<CsvRecord> all;
    while (pos_ < text_.size()) {
      if (at_line_end()) {  // an empty line
        skip_line_end();
        continue;
      }
      all.push_back(record());
    }
    return all;
  }

 private:
  // Reads text_[pos_], so callers first make sure that pos_ is inside the text. A lone CR does not
  // count as a line end.
  bool at_line_end() const { return text_[pos_] == '\n' || text_.substr(pos_, 2) == "\r\n"; }
  void skip_line_end() {
    pos_ += text_[pos_] == '\r' ? 2 : 1;
    ++line_;
  }

  CsvRecord record() {
    CsvRecord r;
    r.line = line_;
    while (true) {
      r.fields.push_back(field());
      if (pos_ >= text_.size()) break;
      if (text_[pos_] == ',') {
        // Another field is read after a comma even at the end of the text, so "a," gives two
        // fields, the second one empty.
        ++pos_;
        continue;
      }
      skip_line_end();  // field() stops only at a comma, a line end or the end
      break;
    }
    return r;
  }

  std::string field() {
    if (pos_ < text_.size() && text_[pos_] == '"') return quoted_field();
    std::string value;
    while (pos_ < text_.size() && text_[pos_] != ',' && !at_line_end()) {
      if (text_[pos_] == '"') fail(line_, "quote inside an unquoted field (quote the whole field)");
      if (text_[pos_] == '\r') fail(line_, "carriage return outside a quoted field");
      value += text_[pos_++];
    }
    return value;
  }

  std::string quoted_field() {
    // line_ moves on with line breaks inside the quotes, so the opening line is kept for the
    // message.
    const int opened = line_;
    ++pos_;
    std::string value;
    while (true) {
      if (pos_ >= text_.size()) fail(opened, "quoted field not closed");
      const char c = text_[pos_++];
      if (c == '"') {
        if (pos_ < text_.size() && text_[pos_] == '"') {
          value += '"';
          ++pos_;
          continue;
        }
        break;
      }
      if (c == '\n') ++line_;
      value += c;
    }
    if (pos_ < text_.size() && text_[pos_] != ',' && !at_line_end()) {
      fail(line_, "text after the closing quote of a field");
    }
    return value;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

}  // namespace

std::vector<CsvRecord> parse_csv(std::string_view text) { return CsvReader(text).records(); }

}  // namespace kinepost::cli
