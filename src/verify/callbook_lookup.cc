#include "verify/callbook_lookup.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "platform/environment.h"
#include "platform/interrupt.h"

namespace echoback {

namespace {

constexpr int kMultiplexInterrupt = 0x2F;
constexpr std::size_t kFirstNameAt = 70;  // position 71, counted from 1
constexpr std::size_t kFirstNameSize = 12;

int DigitValue(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value < base ? value : -1;
}

// Hexadecimal or octal digits from the start of `digits`, read as a signed
// 16-bit value when they fit in 16 bits and as a signed 32-bit one else.
double ReadRadixDigits(std::string_view digits, int base) {
  std::uint64_t value = 0;
  for (char c : digits) {
    int digit = DigitValue(c, base);
    if (digit < 0) break;
    value = value * base + digit;
    if (value > 0xFFFFFFFFu) return 0;
  }
  if (value <= 0xFFFF) return static_cast<std::int16_t>(value);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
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
double ReadDecimal(std::string_view text) {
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
  if (number.empty() || number == ".") return 0;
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
    }
  }
  if (number.front() == '.') number.insert(number.begin(), '0');
  double value = 0;
  auto [end, error] =
      std::from_chars(number.data(), number.data() + number.size(), value);
  if (error == std::errc::result_out_of_range) {
    value = HUGE_VAL;
  }
  return negative ? -value : value;
}

// Halves go to the even neighbour.
double RoundHalfToEven(double value) {
  double lower = std::floor(value);
  double rest = value - lower;
  if (rest > 0.5) return lower + 1;
  if (rest < 0.5) return lower;
  return std::fmod(lower, 2) == 0 ? lower : lower + 1;
}

void Capitalise(Text& name) {
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
  if (!name.empty()) name[0] = upper(name[0]);
  for (std::size_t i = 2; i < name.size(); ++i) {
    if (name[i - 1] == ' ') name[i] = upper(name[i]);
  }
}

// The first name: the field's bytes before its first 00h. A field without
// one is taken whole, less the blanks that pad it.
Text FirstNameField(std::string_view answer) {
  std::string_view field = answer.substr(kFirstNameAt, kFirstNameSize);
  std::size_t nul = field.find('\0');
  if (nul != std::string_view::npos) return Text(field.substr(0, nul));
  return TrimTrailingBlanks(field);
}

}  // namespace

double ReadNumber(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t\n");
  if (start == std::string_view::npos) return 0;
  text.remove_prefix(start);
  if (text.front() != '&') return ReadDecimal(text);
  if (text.size() > 1 && (text[1] | 0x20) == 'h') {
    return ReadRadixDigits(text.substr(2), 16);
  }
  if (text.size() > 1 && (text[1] | 0x20) == 'o') {
    return ReadRadixDigits(text.substr(2), 8);
  }
  if (text.size() > 1 && text[1] >= '0' && text[1] <= '9') {
    return ReadRadixDigits(text.substr(1), 8);
  }
  return 0;
}

int CallbookIdFrom(std::string_view text) {
  double number = ReadNumber(text);
  if (!(number > 0)) return kDefaultCallbookId;
  double id = RoundHalfToEven(number);
  return id <= 255 ? static_cast<int>(id) : kDefaultCallbookId;
}

void LookupGreetingName(Text& SenderCall, Text& GreetingName) {
  const int id = CallbookIdFrom(EnvironmentValue("SAMAPI"));
  GreetingName.clear();
  int interrupt = kMultiplexInterrupt;
  RegisterSet in;
  RegisterSet out;
  in.ax = static_cast<std::uint16_t>(id << 8);
  CallInterrupt(interrupt, in, out);
  if ((out.ax & 0xFF) != 0x01 || (out.ax >> 8) == 0) return;

  ClearDataSegment();
  in.ax = static_cast<std::uint16_t>(id << 8 | 0x01);
  in.ds = in.es = DataSegment();
  in.si = PlaceInDataSegment("\x03");
  in.di = PlaceInDataSegment(Text(100, ' '));
  CallInterruptExtended(interrupt, in, out);

  ClearDataSegment();
  SenderCall = UpperCase(SenderCall);
  // Request 04h: the code, four zero bytes, "?", the callsign, 500 blanks
  // and a zero byte. It is a block of bytes, not a text, so no length limit.
  std::string request("\x04\0\0\0\0?", 6);
  request += SenderCall;
  request.append(500, ' ');
  request += '\0';
  in.si = PlaceInDataSegment(request);
  in.di = PlaceInDataSegment(Text(600, ' '));
  CallInterruptExtended(interrupt, in, out);
  Text answer = UpperCase(DataSegmentBlock(in.di));
  ClearDataSegment();

  if (answer.size() < kFirstNameAt + kFirstNameSize ||
      Find(answer, SenderCall) == 0) {
    return;
  }
  GreetingName = LowerCase(FirstNameField(answer)) + " ";
  Capitalise(GreetingName);
}

}  // namespace echoback
