/*
 * Text passes a strict grammar check before from_chars converts it, because from_chars alone would
 * also accept "inf" and "nan"; either step can refuse, with the same exception.
 */
#include "gui/number_text.hpp"

#include <cctype>
#include <charconv>
#include <string>
#include <system_error>

namespace kinepost {
namespace {

// True when text (already without surrounding blanks) is a decimal number of
// the grammar of text_to_float.
bool is_decimal_number(const std::string& text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    return i - start;
  };
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t mantissa_digits = digits();
  if (i < n && text[i] == '.') {
    ++i;
    mantissa_digits += digits();
  }
  // Digits on both sides of the point count together, so "5." and ".5" pass while "", "-" and "."
  // stop here.
  if (mantissa_digits == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  // Leftover characters refuse the text: "1.5 m" stops at index 3 of 5.
  return i == n;
}

ConversionError not_a_number(const QString& text) {
  return ConversionError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
}

}  // namespace

double text_to_float(const QString& text) {
  std::string plain = text.trimmed().toStdString();
  if (!is_decimal_number(plain)) throw not_a_number(text);
  // from_chars takes no leading '+'.
  if (plain.front() == '+') plain.erase(0, 1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  // The grammar sets no limit on size, so "1e999" gets this far and is refused as out of range.
  if (error != std::errc() || end != plain.data() + plain.size()) throw not_a_number(text);
  return value;
}

}  // namespace kinepost
