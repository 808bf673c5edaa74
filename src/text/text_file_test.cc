#include "text/text_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/failure_matchers.h"
#include "tests/support/temp_dir.h"
#include "text/run_failure.h"

namespace echoback {
namespace {

using testing::ScopedTempDir;
using testing::WriteBytes;

// Reads every line the way the message loop does: until the end of data.
std::vector<Text> ReadAllLines(const std::string& bytes) {
  WriteBytes("IN", bytes);
  Channel channel = OpenFile("IN", FileMode::kInput);
  // The end test comes before each read, since ReadLine raises 62 once no data is left.
  std::vector<Text> lines;
  while (!AtEndOfData(channel)) lines.push_back(ReadLine(channel));
  CloseFile(channel);
  return lines;
}

// The lines that begin with `start`, read the way the message loop passes
// over the lines outside a message.
std::vector<Text> ReadLinesStartingWith(const std::string& bytes,
                                        std::string_view start) {
  WriteBytes("IN", bytes);
  Channel channel = OpenFile("IN", FileMode::kInput);
  std::vector<Text> lines;
  Text storage;
  while (std::optional<std::string_view> line =
             ReadLineStartingWith(channel, start, storage)) {
    // Copied at once, because the view is good only until the channel is read again.
    lines.emplace_back(*line);
  }
  CloseFile(channel);
  return lines;
}

// In "a\n\r\nb\r" the first LF stays, so the CR behind it stays too, and the next LF is again
// ordinary text; only the last CR ends the line. A NUL alone after the last line end still counts
// as data, hence the extra empty line. Literals are split after \x1a because the escape would take
// in a following hexadecimal digit such as c.
TEST(TextFileTest, LineRules) {
  using namespace std::string_literals;
  const struct {
    const char* name;
    std::string bytes;
    std::vector<Text> lines;
  } cases[] = {
      {"empty file", "", {}},
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"CR alone", "a\rb\r", {"a", "b"}},
      {"last line without CR", "a\r\nb", {"a", "b"}},
      {"lone LF stays in the line", "a\nb\r\n", {"a\nb"}},
      {"LF CR is no line end", "a\n\rb\r\n", {"a\n\rb"}},
      {"LF CR LF keeps all three", "a\n\r\nb\r", {"a\n\r\nb"}},
      {"LF first in a line", "\nx\r\n", {"\nx"}},
      {"CR CR gives an empty line", "a\r\rb", {"a", "", "b"}},
      {"NUL dropped", "a\0b\r\n\0"s, {"ab", ""}},
      {"NUL inside the start of a line",
       "x\r\nb\0c\r\n\0bd\r\n"s,
       {"x", "bc", "bd"}},
      {"Ctrl-Z ends the data",
       "a\r\nb\x1a"
       "c\r\n",
       {"a", "b"}},
      {"Ctrl-Z first",
       "\x1a"
       "abc",
       {}},
      {"Ctrl-Z after a line end", "a\r\n\x1a\r\n", {"a"}},
      {"byte 255 kept", "\xff\r\n", {"\xff"}},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    EXPECT_EQ(ReadAllLines(c.bytes), c.lines) << c.name;
    // Every line begins with the empty text, so the search must return just what ReadLine does.
    EXPECT_EQ(ReadLinesStartingWith(c.bytes, ""), c.lines) << c.name;
    std::vector<Text> starting_with_b;
    std::copy_if(c.lines.begin(), c.lines.end(),
                 std::back_inserter(starting_with_b),
                 [](const Text& line) { return line.starts_with('b'); });
    EXPECT_EQ(ReadLinesStartingWith(c.bytes, "b"), starting_with_b) << c.name;
  }
}

// The rules hold wherever a byte below 32 falls in the blocks the reader
// looks at together: each one at every offset of a first line long enough
// to span several blocks, whose own end moves across them too.
TEST(TextFileTest, LineRulesAtEveryOffset) {
  using namespace std::string_literals;
  const std::string tail = "\r\nFrom x\r\nlast";
  for (std::size_t at = 0; at < 100; ++at) {
    const std::string a(at, 'a');
    const std::string b(100 - at, 'b');
    const struct {
      std::string special;
      std::vector<Text> first_lines;  // before "From x" and "last"
    } cases[] = {
        {"\r", {a, b}},   {"\r\n", {a, b}},       {"\n", {a + "\n" + b}},
        {"\0"s, {a + b}}, {"\t", {a + "\t" + b}}, {"\x1f", {a + "\x1f" + b}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE("offset " + std::to_string(at));
      ScopedTempDir dir;
      std::vector<Text> lines = c.first_lines;
      lines.insert(lines.end(), {"From x", "last"});
      const std::string bytes = a + c.special + b + tail;
      EXPECT_EQ(ReadAllLines(bytes), lines);
      EXPECT_EQ(ReadLinesStartingWith(bytes, ""), lines);
      EXPECT_EQ(ReadLinesStartingWith(bytes, "From"),
                std::vector<Text>{"From x"});
    }
    ScopedTempDir dir;
    const std::vector<Text> before_ctrl_z =
        at == 0 ? std::vector<Text>{} : std::vector<Text>{a};
    EXPECT_EQ(ReadAllLines(a + "\x1a" + b + tail), before_ctrl_z) << at;
    EXPECT_EQ(ReadLinesStartingWith(a + "\x1a" + b + tail, "From"),
              std::vector<Text>{})
        << at;
  }
}

// Passing over lines finds what reading every line and keeping those that
// begin with the start finds, whatever the mix of line ends, stray bytes and
// lines that begin with the start's first byte, wherever they fall in the
// blocks the reader looks at together.
TEST(TextFileTest, PassingOverAgreesWithReadingEveryLine) {
  using namespace std::string_literals;
  const std::string pieces[] = {
      "\r\n", "\r\n",   "\r",  "\n",      "\0"s,
      "\t",   "\x1a",   "a",   "bcdefgh", std::string(29, 'x'),
      "From", "From x", "Fro", "F",       "\r\nFrom y\r\n"};
  std::minstd_rand random(23);
  ScopedTempDir dir;
  for (int round = 0; round < 1000; ++round) {
    std::string bytes;
    const std::size_t count = random() % 40;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string& piece = pieces[random() % std::size(pieces)];
      // Ctrl-Z ends the data: it comes rarely, so that most of a case is read.
      if (piece == "\x1a" && random() % 8 != 0) continue;
      bytes += piece;
    }
    SCOPED_TRACE(::testing::PrintToString(bytes));
    for (std::string_view start : {"From", "F", "a"}) {
      std::vector<Text> expected;
      for (const Text& line : ReadAllLines(bytes)) {
        if (line.starts_with(start)) expected.push_back(line);
      }
      ASSERT_EQ(ReadLinesStartingWith(bytes, start), expected) << start;
    }
  }
}

TEST(TextFileTest, LineEndAcrossReadBoundaries) {
  ScopedTempDir dir;
  // The CR is the last byte of one read and its LF the first of the next.
  for (std::size_t boundary : {std::size_t{65536}, std::size_t{131072}}) {
    std::string content;
    // For 65536 this adds 65 lines of 1002 bytes, 65130 in all. The 405 w's then fill up to 65535,
    // which puts the CR at offset 65535 and its LF at 65536.
    while (content.size() + 1002 < boundary - 1) {
      content += std::string(1000, 'z') + "\r\n";
    }
    content += std::string(boundary - 1 - content.size(), 'w') + "\r\nlast";
    std::vector<Text> lines = ReadAllLines(content);
    EXPECT_EQ(lines.back(), "last") << boundary;
    for (const Text& line : lines) {
      // An LF not taken as part of the line end would turn up at the start of the following line.
      EXPECT_EQ(line.find('\n'), Text::npos) << boundary;
    }
    EXPECT_EQ(ReadLinesStartingWith(content, "l"), std::vector<Text>{"last"})
        << boundary;
  }
}

TEST(TextFileTest, ReadPastTheEndIsFailure62) {
  ScopedTempDir dir;
  for (std::string bytes : {"", "a\r\n",
                            "a\r\n\x1a"
                            "more"}) {
    WriteBytes("IN", bytes);
    Channel channel = OpenFile("IN", FileMode::kInput);
    // The non-empty inputs hold one line before their end, by file end or by byte 26; it must be
    // read first.
    if (!bytes.empty()) ReadLine(channel);
    EXPECT_FAILURE(kInputPastEnd, ReadLine(channel))
        << "read past the end of '" << bytes << "'";
    // The failed read leaves the channel open, and the next round writes and opens the same file
    // again.
    CloseAllFiles();
  }
}

TEST(TextFileTest, LineLongerThanATextIsFailure5) {
  ScopedTempDir dir;
  // The limit counts the text without its line end, so 32,767 bytes plus CR LF must pass and one
  // byte more must fail.
  const std::string longest = std::string(kMaxTextLength, 'a') + "\r\n";
  const std::string too_long = std::string(kMaxTextLength + 1, 'b') + "\r\n";
  WriteBytes("IN", longest + too_long);
  Channel channel = OpenFile("IN", FileMode::kInput);
  EXPECT_EQ(ReadLine(channel).size(), kMaxTextLength);
  EXPECT_FAILURE(kIllegalFunctionCall, ReadLine(channel))
      << "a line of 32,768 bytes";
  CloseAllFiles();
  // Passed over, the line fails as well: whole in the read buffer, and
  // across its end.
  for (const std::string& bytes : {too_long, longest + too_long}) {
    // No line begins with "c", so each is passed over. In the second input the long line starts at
    // offset 32769 and its CR lies at 65537, past a read of 65536 bytes.
    EXPECT_FAILURE(kIllegalFunctionCall, ReadLinesStartingWith(bytes, "c"))
        << "passing over a line of 32,768 bytes";
    // The failure leaves the helper before its CloseFile, so the channel is closed here.
    CloseAllFiles();
  }
}

TEST(TextFileTest, WrongChannelModes) {
  ScopedTempDir dir;
  Channel output = OpenFile("OUT", FileMode::kOutput);
  WriteBytes("IN", "x\r\n");
  Channel input = OpenFile("IN", FileMode::kInput);
  // Reading from the output channel gives 62 because ReadLine only peeks, whereas the search
  // starts with AtEndOfData, which tests the mode first and raises 54. The calls are wrapped in
  // functions so that each runs only inside its own check.
  const struct {
    const char* name;
    std::function<void()> operation;
    int number;
  } cases[] = {
      {"end test on output", [&] { AtEndOfData(output); }, kBadFileMode},
      {"read from output", [&] { ReadLine(output); }, kInputPastEnd},
      {"search on output",
       [&] {
         Text storage;
         ReadLineStartingWith(output, "x", storage);
       },
       kBadFileMode},
      {"write to input", [&] { WriteLine(input, "x"); }, kBadFileMode},
      {"read from a closed channel", [] { ReadLine(9); }, kBadFileNameOrNumber},
      {"write to a closed channel", [] { WriteLine(9, "x"); },
       kBadFileNameOrNumber},
  };
  for (const auto& c : cases) {
    EXPECT_FAILURE(c.number, c.operation()) << c.name;
  }
  CloseAllFiles();
}

}  // namespace
}  // namespace echoback
