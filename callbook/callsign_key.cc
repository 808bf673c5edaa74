#include "callbook/callsign_key.h"

namespace echoback::callbook {

namespace {

constexpr std::uint64_t kRadix = 38;
// 38 to the 12th and the offsets of the shorter lengths stay below 2^64.
constexpr std::size_t kMostBytes = 12;

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c == '/') return 36;
  if (c == '-') return 37;
  return -1;
}

}  // namespace

// The key of an n-byte callsign is its value in base 38 plus the count of
// all shorter callsigns, so that every length has a range of its own.
std::optional<std::uint64_t> PackCallsign(std::string_view callsign) {
  if (callsign.empty() || callsign.size() > kMostBytes) return std::nullopt;
  std::uint64_t value = 0;
  std::uint64_t shorter = 0;
  std::uint64_t power = 1;
  for (char c : callsign) {
    int digit = Digit(c);
    if (digit < 0) return std::nullopt;
    value = value * kRadix + static_cast<std::uint64_t>(digit);
    shorter += power == 1 ? 0 : power;
    power *= kRadix;
  }
  return shorter + value;
}

}  // namespace echoback::callbook
