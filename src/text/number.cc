#include "text/number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace echoback {

namespace {

// A digit too large for the base counts as no digit: '8' in base 8 gives -1, just as 'Z' does.
int DigitValue(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value < base ? value : -1;
}

// A number read from the start of a text, and the length of its writing:
// 0 when the text holds none, which reads as 0.
struct Reading {
  double value = 0;
  std::size_t length = 0;
};

// Hexadecimal or octal digits from the start of `digits`, read as a signed
// 16-bit value when they fit in 16 bits and as a signed 32-bit one else.
Reading ReadRadixDigits(std::string_view digits, int base) {
  std::uint64_t value = 0;
  std::size_t length = 0;
  bool too_long = false;
  for (char c : digits) {
    int digit = DigitValue(c, base);
    if (digit < 0) break;
    ++length;
    // Past 32 bits the number reads as 0, written in all its digits.
    if (!too_long) value = value * base + digit;
    too_long = too_long || value > 0xFFFFFFFFu;
  }
  if (too_long) return {0, length};
  if (value <= 0xFFFF) {
    return {static_cast<double>(static_cast<std::int16_t>(value)), length};
  }
  return {static_cast<double>(
              static_cast<std::int32_t>(static_cast<std::uint32_t>(value))),
          length};
}

std::size_t CountDigits(std::string_view text, std::size_t from) {
  std::size_t n = 0;
  while (from + n < text.size() && text[from + n] >= '0' &&
         text[from + n] <= '9') {
    ++n;
  }
  return n;
}

// Sign, digits, point, digits, and an exponent (E or D) when digits follow.
Reading ReadDecimal(std::string_view text) {
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at++] == '-';
  }
  std::string number(text.substr(at, CountDigits(text, at)));
  at += number.size();
  if (at < text.size() && text[at] == '.') {
    std::size_t fraction = CountDigits(text, at + 1);
    number += text.substr(at, fraction + 1);
    at += fraction + 1;
  }
  if (number.empty() || number == ".") return {};
  if (at < text.size() &&
      ((text[at] | 0x20) == 'e' || (text[at] | 0x20) == 'd')) {
    std::size_t sign =
        at + 1 < text.size() && (text[at + 1] == '+' || text[at + 1] == '-')
            ? 1
            : 0;
    std::size_t digits = CountDigits(text, at + 1 + sign);
    if (digits > 0) {
      number += 'e';
      number += text.substr(at + 1, sign + digits);
      at += 1 + sign + digits;
    }
  }
  if (number.front() == '.') number.insert(number.begin(), '0');
  double value = 0;
  auto [end, error] =
      std::from_chars(number.data(), number.data() + number.size(), value);
  if (error == std::errc::result_out_of_range) {
    value = HUGE_VAL;
  }
  return {negative ? -value : value, at};
}

// The number that `text` starts with, after blanks, tabs and line feeds;
// its length counts them.
Reading ReadFromStart(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t\n");
  if (start == std::string_view::npos) return {};
  text.remove_prefix(start);
  Reading reading;
  std::size_t prefix = 0;
  if (text.front() != '&') {
    reading = ReadDecimal(text);
  } else if (text.size() > 1 && (text[1] | 0x20) == 'h') {
    reading = ReadRadixDigits(text.substr(prefix = 2), 16);
  } else if (text.size() > 1 && (text[1] | 0x20) == 'o') {
    reading = ReadRadixDigits(text.substr(prefix = 2), 8);
  } else if (text.size() > 1 && text[1] >= '0' && text[1] <= '9') {
    reading = ReadRadixDigits(text.substr(prefix = 1), 8);
  }
  if (reading.length == 0) return {};
  reading.length += start + prefix;
  return reading;
}

}  // namespace

double ReadNumber(std::string_view text) { return ReadFromStart(text).value; }

bool IsWholeNumber(std::string_view text) {
  Reading reading = ReadFromStart(text);
  return reading.length > 0 &&
         text.find_first_not_of(" \t\n", reading.length) ==
             std::string_view::npos;
}

}  // namespace echoback
