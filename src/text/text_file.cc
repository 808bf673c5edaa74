#include "text/text_file.h"

#include <array>

#include "text/byte_marks.h"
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

// The length of the plain run at the start of `bytes`. All four special
// bytes lie below 32, so the scan passes over a block at a time while none
// of its bytes is below 32, and looks closer only at a byte that is (a tab,
// say, is passed over after a look-up).
std::size_t PlainRun(std::string_view bytes) {
  std::size_t at = 0;
  for (; bytes.size() - at >= kMarkBlock; at += kMarkBlock) {
    for (ByteMarks marks = MarksBelow32(bytes.data() + at); marks != 0;
         marks = DropFirstMark(marks)) {
      std::size_t special = at + FirstMark(marks);
      if (kSpecial[static_cast<unsigned char>(bytes[special])]) return special;
    }
  }
  while (at < bytes.size() &&
         !kSpecial[static_cast<unsigned char>(bytes[at])]) {
    ++at;
  }
  return at;
}

// True when `line` begins with `start`. The first bytes are compared in
// place: most lines differ there, and the whole comparison is a call.
inline bool StartsWith(std::string_view line, std::string_view start) {
  return start.empty() || (!line.empty() && line.front() == start.front() &&
                           line.starts_with(start));
}

// The plain lines that lie whole at the start of `bytes`, each ended by a
// CR whose next byte is there too, looked at in turn up to the first that
// begins with `start`: `found` then, that line is `run` bytes from `line`
// and its line end ends at `end`. Otherwise `line` is where the first line
// that is no such line begins.
struct PlainLines {
  std::size_t line = 0;
  std::size_t run = 0;
  std::size_t end = 0;
  bool found = false;
};

// One pass over the bytes below 32, a block at a time, rather than one scan
// per line: body lines are short, and most of them are passed over.
PlainLines PassPlainLines(std::string_view bytes, std::string_view start) {
  PlainLines lines;
  // Whether the scan stops at the byte below 32 at `at`.
  auto stops_at = [&](std::size_t at) {
    if (at < lines.line) return false;  // the LF of a CR LF passed over
    char c = bytes[at];
    if (!kSpecial[static_cast<unsigned char>(c)]) return false;
    if (c != kCr || at + 1 == bytes.size()) return true;
    std::size_t run = at - lines.line;
    CheckTextLength(run);
    std::size_t end = bytes[at + 1] == kLf ? at + 2 : at + 1;
    if (StartsWith(std::string_view(bytes.data() + lines.line, run), start)) {
      lines.run = run;
      lines.end = end;
      lines.found = true;
      return true;
    }
    lines.line = end;
    return false;
  };
  std::size_t at = 0;
  for (; bytes.size() - at >= kMarkBlock; at += kMarkBlock) {
    for (ByteMarks marks = MarksBelow32(bytes.data() + at); marks != 0;
         marks = DropFirstMark(marks)) {
      if (stops_at(at + FirstMark(marks))) return lines;
    }
  }
  for (; at < bytes.size(); ++at) {
    if (static_cast<unsigned char>(bytes[at]) < 32 && stops_at(at)) {
      return lines;
    }
  }
  return lines;
}

void Append(Text& line, std::string_view bytes) {
  CheckTextLength(line.size() + bytes.size());
  line.append(bytes);
}

// The next line, gathered piece by piece into `line` from the peeked
// `bytes` on: for a line that crosses the end of the buffer or holds an LF
// or a NUL.
void ReadPieces(Channel channel, std::string_view bytes, Text& line) {
  line.clear();
  // Set after an LF that stays in the text: a CR right behind it stays too.
  // A dropped NUL in between does not clear it.
  bool after_lf = false;
  for (;; bytes = PeekFileBytes(channel)) {
    if (bytes.empty()) return;
    std::size_t run = PlainRun(bytes);
    if (run > 0) {
      Append(line, bytes.substr(0, run));
      after_lf = false;
    }
    if (run == bytes.size()) {
      ConsumeFileBytes(channel, run);
      continue;
    }
    char c = bytes[run];
    if (c == kCtrlZ) {  // left in place: it ends the data
      ConsumeFileBytes(channel, run);
      return;
    }
    if (c == kCr && !after_lf) {
      // The line ends; an LF right behind the CR belongs to the line end,
      // also when it only arrives with the next read.
      if (run + 1 < bytes.size()) {
        ConsumeFileBytes(channel, bytes[run + 1] == kLf ? run + 2 : run + 1);
        return;
      }
      ConsumeFileBytes(channel, run + 1);
      std::string_view next = PeekFileBytes(channel);
      if (!next.empty() && next.front() == kLf) ConsumeFileBytes(channel, 1);
      return;
    }
    ConsumeFileBytes(channel, run + 1);
    if (c != kNul) {
      Append(line, std::string_view(&c, 1));
      after_lf = c == kLf;
    }
  }
}

}  // namespace

bool AtEndOfData(Channel channel) {
  if (ChannelMode(channel) != FileMode::kInput) {
    throw RunFailure(kBadFileMode, "end test on a channel open for writing");
  }
  std::string_view bytes = PeekFileBytes(channel);
  return bytes.empty() || bytes.front() == kCtrlZ;
}

std::string_view ReadLine(Channel channel, Text& storage) {
  // Peeking at a channel open for writing raises 62 as well: reading there
  // is "past the end" too.
  std::string_view bytes = PeekFileBytes(channel);
  if (bytes.empty() || bytes.front() == kCtrlZ) {
    throw RunFailure(kInputPastEnd);
  }
  // Mostly a line lies in the buffer whole, ended by a 26 or by a CR whose
  // next byte is in the buffer too: it is handed out where it lies.
  std::size_t run = PlainRun(bytes);
  if (run < bytes.size() &&
      (bytes[run] == kCtrlZ || (bytes[run] == kCr && run + 1 < bytes.size()))) {
    CheckTextLength(run);
    std::size_t end = run;  // a 26 is left in place: it ends the data
    if (bytes[run] == kCr) end += bytes[run + 1] == kLf ? 2 : 1;
    ConsumeFileBytes(channel, end);
    return bytes.substr(0, run);
  }
  ReadPieces(channel, bytes, storage);
  return storage;
}

std::optional<std::string_view> ReadLineStartingWith(Channel channel,
                                                     std::string_view start,
                                                     Text& storage) {
  while (!AtEndOfData(channel)) {
    // The plain lines that lie whole in the buffer are passed over where
    // they lie, with one peek and one consume for them all.
    std::string_view bytes = PeekFileBytes(channel);
    PlainLines lines = PassPlainLines(bytes, start);
    if (lines.found) {
      ConsumeFileBytes(channel, lines.end);
      return bytes.substr(lines.line, lines.run);
    }
    ConsumeFileBytes(channel, lines.line);
    // Any other line: one that crosses the end of the buffer, holds an LF
    // or a NUL, or is ended by a 26 or by the end of the file.
    if (AtEndOfData(channel)) break;
    std::string_view line = ReadLine(channel, storage);
    if (StartsWith(line, start)) return line;
  }
  return std::nullopt;
}

Text ReadLine(Channel channel) {
  Text storage;
  return Text(ReadLine(channel, storage));
}

void WriteLine(Channel channel, std::string_view text) {
  WriteFileBytes(channel, {text, kLineEnd});
}

void WriteLine(Channel channel,
               std::initializer_list<std::string_view> pieces) {
  std::size_t length = 0;
  for (std::string_view piece : pieces) length += piece.size();
  CheckTextLength(length);
  WriteFileBytes(channel, pieces);
  WriteFileBytes(channel, kLineEnd);
}

}  // namespace echoback
