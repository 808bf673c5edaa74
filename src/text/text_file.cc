#include "text/text_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Below32 marks the bytes below 32 in a block of kBlock bytes; MarkOffset
// is the offset in the block of the first byte marked, for marks other than
// zero.
#if defined(__SSE2__)
constexpr std::size_t kBlock = 16;

std::uint32_t Below32(const char* bytes) {
  __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  // A byte equals its minimum with 31 exactly when it lies below 32.
  return static_cast<std::uint32_t>(_mm_movemask_epi8(
      _mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(31)), block)));
}

std::size_t MarkOffset(std::uint32_t marks) {
  return static_cast<std::size_t>(std::countr_zero(marks));
}
#else
constexpr std::size_t kBlock = sizeof(std::uint64_t);

// The high bit of each byte below 32; no carry crosses a byte.
std::uint64_t Below32(const char* bytes) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
  constexpr std::uint64_t kAdd96 = 0x6060606060606060;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return ~(((word & kLow7) + kAdd96) | word) & kHigh;
}

std::size_t MarkOffset(std::uint64_t marks) {
  int bit = std::endian::native == std::endian::little
                ? std::countr_zero(marks)
                : std::countl_zero(marks);
  return static_cast<std::size_t>(bit / 8);
}
#endif

// The length of the plain run at the start of `bytes`. All four special
// bytes lie below 32, so the scan passes over two blocks at a time while
// none of their bytes is below 32, and looks closer only at a byte that is
// (a tab, say, is passed over after a look-up).
std::size_t PlainRun(std::string_view bytes) {
  std::size_t at = 0;
  while (bytes.size() - at >= 2 * kBlock) {
    if ((Below32(bytes.data() + at) | Below32(bytes.data() + at + kBlock)) ==
        0) {
      at += 2 * kBlock;
      continue;
    }
    auto marks = Below32(bytes.data() + at);
    if (marks == 0) {
      at += kBlock;
      marks = Below32(bytes.data() + at);
    }
    at += MarkOffset(marks);
    if (kSpecial[static_cast<unsigned char>(bytes[at])]) return at;
    ++at;
  }
  while (at < bytes.size() &&
         !kSpecial[static_cast<unsigned char>(bytes[at])]) {
    ++at;
  }
  return at;
}

// True when `line` begins with `start`. The first bytes are compared in
// place: most lines differ there, and the whole comparison is a call.
bool StartsWith(std::string_view line, std::string_view start) {
  return start.empty() || (!line.empty() && line.front() == start.front() &&
                           line.starts_with(start));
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
    // The plain lines that lie whole in the buffer, each ended by a CR whose
    // next byte is there too, are passed over where they lie, with one peek
    // and one consume for them all.
    std::string_view bytes = PeekFileBytes(channel);
    std::size_t at = 0;
    for (;;) {
      std::string_view rest = bytes.substr(at);
      std::size_t run = PlainRun(rest);
      if (run + 1 >= rest.size() || rest[run] != kCr) break;
      CheckTextLength(run);
      std::size_t end = rest[run + 1] == kLf ? run + 2 : run + 1;
      if (StartsWith(rest.substr(0, run), start)) {
        ConsumeFileBytes(channel, at + end);
        return rest.substr(0, run);
      }
      at += end;
    }
    ConsumeFileBytes(channel, at);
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
