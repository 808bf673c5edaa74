// Multiplex id texts: how the SAMAPI variable of the verification program
// and the --id option of callbookd are read, so that both arrive at the
// same id whatever the operator writes.
#ifndef ECHOBACK_VERIFY_MULTIPLEX_ID_H_
#define ECHOBACK_VERIFY_MULTIPLEX_ID_H_

#include <string_view>

namespace echoback {

inline constexpr int kDefaultMultiplexId = 0x99;

// Reads a text as a number: leading blanks, tabs and line feeds skipped;
// "&H" hexadecimal, "&O" or "&" and a digit octal (signed 16-bit when the
// value fits in 16 bits, else signed 32-bit); otherwise a decimal number
// with sign, point and exponent (E or D). Reading stops at the first byte
// that does not belong to the number; no number reads as 0, and so does a
// hexadecimal or octal number past 32 bits.
double ReadNumber(std::string_view text);

// The id a text names: the nearest whole number (halves to even) of a
// positive number, kDefaultMultiplexId for zero and below. The result may
// lie outside 0 to 255; what then happens is the caller's choice.
double MultiplexIdFrom(std::string_view text);

}  // namespace echoback

#endif  // ECHOBACK_VERIFY_MULTIPLEX_ID_H_
