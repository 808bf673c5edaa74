#include "text/text_file.h"

#include <array>

#include "text/run_failure.h"

namespace echoback {

namespace {

constexpr char kCr = 13;
constexpr char kLf = 10;
constexpr char kNul = 0;
constexpr char kCtrlZ = 26;

// The bytes that end a plain run of a line's text.
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> special{};
  special[static_cast<unsigned char>(kCr)] = true;
  special[static_cast<unsigned char>(kLf)] = true;
  special[static_cast<unsigned char>(kNul)] = true;
  special[static_cast<unsigned char>(kCtrlZ)] = true;
  return special;
}();

void Append(Text& line, std::string_view bytes) {
  CheckTextLength(line.size() + bytes.size());
  line.append(bytes);
}

}  // namespace

bool AtEndOfData(Channel channel) {
  if (ChannelMode(channel) != FileMode::kInput) {
    throw RunFailure(kBadFileMode, "end test on a channel open for writing");
  }
  std::string_view bytes = PeekFileBytes(channel);
  return bytes.empty() || bytes.front() == kCtrlZ;
}

Text ReadLine(Channel channel) {
  // Reading from a channel open for writing is "past the end" too.
  if (ChannelMode(channel) != FileMode::kInput || AtEndOfData(channel)) {
    throw RunFailure(kInputPastEnd);
  }
  Text line;
  // Set after an LF that stays in the text: a CR right behind it stays too.
  bool after_lf = false;
  for (;;) {
    std::string_view bytes = PeekFileBytes(channel);
    if (bytes.empty()) return line;
    std::size_t run = 0;
    while (run < bytes.size() &&
           !kSpecial[static_cast<unsigned char>(bytes[run])]) {
      ++run;
    }
    if (run > 0) {
      Append(line, bytes.substr(0, run));
      ConsumeFileBytes(channel, run);
      after_lf = false;
      continue;
    }
    char c = bytes.front();
    if (c == kCtrlZ) return line;  // left in place: it ends the data
    ConsumeFileBytes(channel, 1);
    if (c == kNul) continue;
    if (c == kLf || (c == kCr && after_lf)) {
      Append(line, std::string_view(&c, 1));
      after_lf = c == kLf;
      continue;
    }
    // A CR ends the line; an LF right behind it belongs to the line end.
    std::string_view next = PeekFileBytes(channel);
    if (!next.empty() && next.front() == kLf) ConsumeFileBytes(channel, 1);
    return line;
  }
}

void WriteLine(Channel channel, std::string_view text) {
  WriteFileBytes(channel, text);
  WriteFileBytes(channel, kLineEnd);
}

void WriteText(Channel channel, std::string_view text) {
  WriteFileBytes(channel, text);
}

}  // namespace echoback
