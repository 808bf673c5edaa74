/*
 * Ids are read and rounded in one place and then narrowed to a byte by two policies, one falling
 * back to the default and one refusing; lookup blocks and answers are handled as raw bytes at
 * fixed offsets.
 */
#include "verify/callbook_protocol.h"

#include <algorithm>
#include <cmath>

#include "text/number.h"
#include "text/text.h"

namespace echoback {

namespace {

double RoundHalfToEven(double value) {
  double lower = std::floor(value);
  double rest = value - lower;
  if (rest > 0.5) return lower + 1;
  if (rest < 0.5) return lower;
  return std::fmod(lower, 2) == 0 ? lower : lower + 1;
}

}  // namespace

double MultiplexIdFrom(std::string_view text) {
  double number = ReadNumber(text);
  // The sign is tested before rounding, so 0.4 gives id 0, not the default.
  return number > 0 ? RoundHalfToEven(number) : kDefaultMultiplexId;
}

std::uint8_t MultiplexIdForLookup(std::string_view samapi) {
  double id = MultiplexIdFrom(samapi);
  // Compared before the cast, since converting a double beyond the byte's range is undefined.
  return id <= 255 ? static_cast<std::uint8_t>(id) : kDefaultMultiplexId;
}

std::optional<std::uint8_t> MultiplexIdToClaim(std::string_view text) {
  if (!IsWholeNumber(text)) return std::nullopt;
  double id = RoundHalfToEven(ReadNumber(text));
  if (!(id >= 1 && id <= 255)) return std::nullopt;
  return static_cast<std::uint8_t>(id);
}

bool ReportsPresent(std::uint16_t ax) {
  return (ax & 0xFF) == 0x01 && (ax >> 8) != 0;
}

// A block of bytes, not a text: a callsign of any length goes whole.
std::string LookupRequestBlock(std::string_view callsign) {
  std::string block{kLookupRequest, 0, 0, 0, 0, '?'};
  block += callsign;
  block.append(500, ' ');
  block += '\0';
  return block;
}

std::string AnswerFieldText(std::string_view answer, AnswerField field) {
  // The offset is clamped, as substr throws for one past the end.
  std::string_view text =
      answer.substr(std::min(field.at, answer.size()), field.size);
  std::size_t end = text.find('\0');
  // All blanks give npos, and npos + 1 wraps to 0: the empty text.
  if (end == std::string_view::npos) end = text.find_last_not_of(' ') + 1;
  return std::string(text.substr(0, end));
}

std::optional<std::string> FirstNameFromAnswer(std::string_view answer,
                                               std::string_view callsign) {
  std::string upper = UpperCase(answer);
  // Needs 82 bytes (70 + 12); an empty callsign is found in any answer that long.
  if (upper.size() < kAnswerFirstName.at + kAnswerFirstName.size ||
      upper.find(UpperCase(callsign)) == std::string::npos) {
    return std::nullopt;
  }
  return AnswerFieldText(upper, kAnswerFirstName);
}

}  // namespace echoback
