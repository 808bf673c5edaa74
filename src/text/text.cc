/*
 * Cuts, searches, joins and builds texts, turning positions that count from 1 into offsets from 0.
 * Signed arguments are checked before they become std::size_t, and a bad one raises failure 5.
 * Both forms of Middle and MiddleView find their start through From.
 */
#include "text/text.h"

#include <algorithm>

#include "text/run_failure.h"

namespace echoback {

namespace {

// Must run before a count is cast: -1 would become the largest std::size_t, and Left would return
// the whole text.
void CheckCount(long n) {
  if (n < 0) throw RunFailure(kIllegalFunctionCall);
}

// The characters from position `start` on; empty past the end.
std::string_view From(std::string_view text, long start) {
  if (start < 1) throw RunFailure(kIllegalFunctionCall);
  std::size_t from = static_cast<std::size_t>(start - 1);
  // substr throws std::out_of_range for an offset beyond the size, so such a start is answered
  // here with an empty view.
  return from >= text.size() ? std::string_view() : text.substr(from);
}

char ToLower(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

}  // namespace

void RaiseTextTooLong() { throw RunFailure(kIllegalFunctionCall); }

Text Join(std::initializer_list<std::string_view> pieces) {
  std::size_t length = 0;
  for (std::string_view piece : pieces) length += piece.size();
  // The sum is checked before anything is allocated or copied.
  CheckTextLength(length);
  Text result;
  result.reserve(length);
  for (std::string_view piece : pieces) result.append(piece);
  return result;
}

Text Left(std::string_view text, long n) {
  CheckCount(n);
  return Text(text.substr(0, static_cast<std::size_t>(n)));
}

Text Right(std::string_view text, long n) {
  CheckCount(n);
  // Taking the smaller keeps the subtraction below from wrapping: 5 of 3 characters takes 3, from
  // offset 0.
  std::size_t take = std::min(text.size(), static_cast<std::size_t>(n));
  return Text(text.substr(text.size() - take));
}

Text Middle(std::string_view text, long start, long n) {
  std::string_view rest = From(text, start);
  CheckCount(n);
  return Text(rest.substr(0, static_cast<std::size_t>(n)));
}

Text Middle(std::string_view text, long start) {
  return Text(MiddleView(text, start));
}

std::string_view MiddleView(std::string_view text, long start) {
  return From(text, start).substr(0, kMaxTextLength);
}

long Find(std::string_view haystack, std::string_view needle) {
  // std::string_view finds an empty needle at offset 0 even in an empty haystack, which would come
  // out as 1.
  if (haystack.empty()) return 0;
  std::size_t at = haystack.find(needle);
  return at == std::string_view::npos ? 0 : static_cast<long>(at) + 1;
}

Text TrimLeadingBlanks(std::string_view text) {
  std::size_t from = text.find_first_not_of(' ');
  return from == std::string_view::npos ? Text() : Text(text.substr(from));
}

Text TrimTrailingBlanks(std::string_view text) {
  std::size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? Text()
                                        : Text(text.substr(0, last + 1));
}

Text LowerCase(std::string_view text) {
  Text result(text);
  std::transform(result.begin(), result.end(), result.begin(), ToLower);
  return result;
}

Text Blanks(long n) { return Repeat(n, " "); }

Text Repeat(long n, std::string_view text) {
  CheckCount(n);
  // Needed before front(), which has no character to return here; it raises even when n is 0.
  if (text.empty()) throw RunFailure(kIllegalFunctionCall);
  CheckTextLength(static_cast<std::size_t>(n));
  return Text(static_cast<std::size_t>(n), text.front());
}

Text NumberText(long number) {
  std::string digits = std::to_string(number < 0 ? -number : number);
  // The digits carry no sign of their own, so 0 gives " 0" and -5 gives "-5".
  return (number < 0 ? "-" : " ") + digits;
}

}  // namespace echoback
