#include "callbook/mux_id.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace echoback::callbook {

namespace {

int DigitValue(char c, int base) {
  int value = 99;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  return value < base ? value : -1;
}

// A value that fits in 16 bits is a signed 16-bit number (&HFFFF is -1), a
// longer one a signed 32-bit number; past 32 bits it reads as 0, as the
// verification program reads it, and so means the default id.
double ReadRadixDigits(std::string_view digits, int base) {
  std::uint64_t value = 0;
  for (char c : digits) {
    int digit = DigitValue(c, base);
    if (digit < 0) break;
    value = value * base + digit;
    if (value > 0xFFFFFFFF) return 0;
  }
  if (value <= 0xFFFF) return static_cast<std::int16_t>(value);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::size_t SkipDigits(std::string_view text, std::size_t at) {
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  return at;
}

// Sign, digits, point, digits, then an exponent (E or D) only when the
// mantissa has a digit and one follows the letter, so "5E" and "5E+" read
// as 5.
double ReadDecimal(std::string_view text) {
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  std::size_t integer_end = SkipDigits(text, at);
  bool has_digit = integer_end > at;
  at = integer_end;
  if (at < text.size() && text[at] == '.') {
    std::size_t fraction_end = SkipDigits(text, at + 1);
    has_digit = has_digit || fraction_end > at + 1;
    at = fraction_end;
  }
  if (!has_digit) return 0;
  std::string number(text.substr(0, at));
  if (at < text.size() &&
      ((text[at] | 0x20) == 'e' || (text[at] | 0x20) == 'd')) {
    std::size_t exponent = at + 1;
    if (exponent < text.size() &&
        (text[exponent] == '+' || text[exponent] == '-')) {
      ++exponent;
    }
    std::size_t exponent_end = SkipDigits(text, exponent);
    if (exponent_end > exponent) {
      number += 'e';
      number += text.substr(at + 1, exponent_end - at - 1);
    }
  }
  return std::strtod(number.c_str(), nullptr);
}

double ReadNumber(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t\n");
  if (start == std::string_view::npos) return 0;
  text.remove_prefix(start);
  if (text.size() >= 2 && text[0] == '&') {
    char kind = text[1];
    if (kind == 'H' || kind == 'h') return ReadRadixDigits(text.substr(2), 16);
    if (kind == 'O' || kind == 'o') return ReadRadixDigits(text.substr(2), 8);
    if (kind >= '0' && kind <= '9') return ReadRadixDigits(text.substr(1), 8);
  }
  return ReadDecimal(text);
}

}  // namespace

std::optional<std::uint8_t> ReadMuxId(std::string_view text) {
  double number = ReadNumber(text);
  if (!(number > 0)) return kDefaultMuxId;
  // nearbyint rounds in the default mode, to nearest with ties to even.
  double id = std::nearbyint(number);
  if (id < 1 || id > 255) return std::nullopt;
  return static_cast<std::uint8_t>(id);
}

}  // namespace echoback::callbook
