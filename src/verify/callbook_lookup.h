// The callbook name lookup: asks the resident callbook program, reached
// through the multiplex interrupt under the id that SAMAPI names, for the
// sender's entry and turns its first-name field into the greeting name. It
// shows, logs and raises nothing.
#ifndef ECHOBACK_VERIFY_CALLBOOK_LOOKUP_H_
#define ECHOBACK_VERIFY_CALLBOOK_LOOKUP_H_

#include <string_view>

#include "text/text.h"

namespace echoback {

inline constexpr int kDefaultCallbookId = 0x99;

// Reads a text as a number: leading blanks, tabs and line feeds skipped;
// "&H" hexadecimal, "&O" or "&" and a digit octal (signed 16-bit when the
// value fits in 16 bits, else signed 32-bit); otherwise a decimal number
// with sign, point and exponent. Reading stops at the first byte that does
// not belong to the number; no number reads as 0, and so does a hexadecimal
// or octal number past 32 bits.
double ReadNumber(std::string_view text);

// The multiplex id a SAMAPI text names: the nearest whole number (halves to
// even) of a positive number up to 255, else kDefaultCallbookId.
int CallbookIdFrom(std::string_view text);

// Leaves in GreetingName the capitalised first name and one blank when the
// resident callbook program is present and its answer holds SenderCall, and
// the empty text otherwise. SenderCall is upper-cased.
void LookupGreetingName(Text& SenderCall, Text& GreetingName);

}  // namespace echoback

#endif  // ECHOBACK_VERIFY_CALLBOOK_LOOKUP_H_
