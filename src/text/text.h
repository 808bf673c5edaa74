// Text: a byte string of 0 to 32,767 bytes, each byte one character, passed
// through unchanged. Positions count from 1. Every operation here but
// MiddleView returns a new text, and each raises run failure 5 when its
// result would be longer than kMaxTextLength or when it is given a negative
// count.
#ifndef ECHOBACK_TEXT_TEXT_H_
#define ECHOBACK_TEXT_TEXT_H_

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace echoback {

using Text = std::string;

inline constexpr std::size_t kMaxTextLength = 32767;

[[noreturn]] void RaiseTextTooLong();
// Raises failure 5 when `length` exceeds kMaxTextLength. Inline: it guards
// every line read.
inline void CheckTextLength(std::size_t length) {
  if (length > kMaxTextLength) RaiseTextTooLong();
}

// The pieces joined in order; failure 5 past kMaxTextLength.
Text Join(std::initializer_list<std::string_view> pieces);

// Leftmost / rightmost n characters; the whole text when n >= its length.
Text Left(std::string_view text, long n);
Text Right(std::string_view text, long n);
// At most n characters from position start; empty when start is past the end.
// Failure 5 for start < 1 or n < 0.
Text Middle(std::string_view text, long start, long n);
// Middle to the end of the text.
Text Middle(std::string_view text, long start);
// The same characters as Middle(text, start), as a view into `text`.
std::string_view MiddleView(std::string_view text, long start);
// Position of the first occurrence of needle, 0 when none; 0 for an empty
// haystack, 1 for an empty needle in a non-empty haystack.
long Find(std::string_view haystack, std::string_view needle);
// Only the byte 32 counts as a blank.
Text TrimLeadingBlanks(std::string_view text);
Text TrimTrailingBlanks(std::string_view text);
// Only a-z (A-Z) change; every other byte stays. Upper-casing is inline,
// so that callbookd, which links no other Text operation, cases callsigns
// by the same rule.
constexpr char UpperCaseByte(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
inline Text UpperCase(std::string_view text) {
  Text result(text);
  for (char& c : result) c = UpperCaseByte(c);
  return result;
}
Text LowerCase(std::string_view text);
Text Blanks(long n);
// n copies of the first character of text.
Text Repeat(long n, std::string_view text);
// A blank (or "-" for negatives) followed by the decimal digits: 53 -> " 53".
Text NumberText(long number);

}  // namespace echoback

#endif  // ECHOBACK_TEXT_TEXT_H_
