#include "callbook/character_cut.h"

namespace echoback::callbook {

namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The bytes of the character a lead byte starts; 0 for a byte that starts
// none in well-formed UTF-8 (ASCII, a continuation byte, C0h, C1h, F5h-FFh).
std::size_t SequenceLength(unsigned char byte) {
  if (byte >= 0xC2 && byte <= 0xDF) return 2;
  if (byte >= 0xE0 && byte <= 0xEF) return 3;
  if (byte >= 0xF0 && byte <= 0xF4) return 4;
  return 0;
}

}  // namespace

// Only a cut followed by a continuation byte can split a character; its
// lead byte then lies at most three bytes before the cut.
std::string_view CutAtCharacter(std::string_view text, std::size_t width) {
  if (text.size() <= width) return text;
  std::string_view cut = text.substr(0, width);
  auto byte = [&](std::size_t at) {
    return static_cast<unsigned char>(text[at]);
  };
  if (!IsContinuation(byte(width))) return cut;
  std::size_t lead = width;
  while (lead > 0 && width - lead < kCutLookahead) {
    --lead;
    if (!IsContinuation(byte(lead))) break;
  }
  std::size_t length = SequenceLength(byte(lead));
  if (length == 0 || lead + length <= width || lead + length > text.size()) {
    return cut;
  }
  for (std::size_t at = lead + 1; at < lead + length; ++at) {
    if (!IsContinuation(byte(at))) return cut;
  }
  return text.substr(0, lead);
}

}  // namespace echoback::callbook
