// Text-to-number conversion of the desktop's edit boxes.
#pragma once

#include <QString>
#include <stdexcept>

namespace kinepost {

// Raised when an edit box holds no number; what() is the text shown to the
// user in the conversion error box, e.g. "'abc' is not a valid floating
// point value".
class ConversionError : public std::runtime_error {
 public:
  explicit ConversionError(const QString& message)
      : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

// Reads a decimal floating-point number from an edit box's text: optional
// blanks, optional sign, digits with an optional '.' fraction (at least one
// digit in all), an optional exponent "e"/"E" with optional sign and digits,
// optional blanks. The decimal point is always '.', whatever the user's
// locale, so that settings files and typed coordinates mean the same
// everywhere. Throws ConversionError for anything else (empty text, letters,
// "inf"/"nan", a value beyond the range of double).
double text_to_float(const QString& text);

}  // namespace kinepost
