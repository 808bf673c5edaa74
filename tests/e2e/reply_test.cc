// Replies as the host imports them: every block in the reply file and every
// entry in the run report, byte for byte, from real input files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/host_run.h"
#include "tests/support/temp_dir.h"

namespace echoback::testing {
namespace {

namespace fs = std::filesystem;

// In the expected blocks this line stands just before the closing /EX, so a change of the
// program's version text is followed up here once.
const std::string kBy =
    "By Echoback   V2.13A - message verification for mailbox hosts\r\n";
// Only the first 39 of the 62 header bytes are compared: 22 for the SP line with its CR LF and 17
// for the text up to ">". The 23 bytes after them are cut off without a check, so no expectation
// here depends on them.
const std::string kReportHeaderStart =
    "SP Q9BOARD < Q9BOARD\r\nEchoback report >";
// Holds for the sign Q9BOARD that RunOn configures. The header shows the sign twice and so grows
// by two bytes per character; another sign needs another size here, or the entries are cut at the
// wrong place.
constexpr std::size_t kReportHeaderSize = 62;

// Lines joined with CR LF after each.
std::string Lines(std::initializer_list<std::string> lines) {
  // An empty string in the list gives a bare CR LF, which the table below uses to expect an empty
  // line at the end of an entry.
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

// The block that answers a message from Q1SEND @ Q1HUB with these echoed
// header lines and this line after the subject.
std::string Block(const std::string& header, const std::string& path) {
  // The arguments go in as they are and must bring their own line ends. An empty path leaves that
  // line out, which is what a message ending at its subject line gets.
  return Lines({"SP Q1SEND @ Q1HUB < Q9BOARD", "Message verification",
                "Hello  your message arrived at Q9BOARD as follows"}) +
         header + path + kBy + "/EX\r\n";
}

struct Outcome {
  HostResult run;
  std::string reply;    // MSG.OUT, or "(none)" when it does not exist
  // Also empty when there is no report or one shorter than the header, so an empty value does not
  // prove that a report exists.
  std::string entries;  // the report without its header
  bool input_left = false;
};

// Runs the program on one input and gathers what it left. The names are relative, so callers set
// up a ScopedTempDir first, one per run, as a leftover MSG.OUT would be added to. An existing
// empty reply file and no reply file are different cases, which reply_before alone could not tell
// apart.
Outcome RunOn(const std::string& input, const std::string& reply_before = "",
              bool reply_exists = false) {
  WriteBytes("ECHOBACK.CFG", "HQ_SIGN=Q9BOARD\r\n");
  WriteBytes("MSG.IN", input);
  if (reply_exists) WriteBytes("MSG.OUT", reply_before);
  Outcome outcome;
  outcome.run = RunHost({"/", "MSG"});
  outcome.reply = Exists("MSG.OUT") ? ReadBytes("MSG.OUT") : "(none)";
  std::string report = Exists("ECHOBACK.LOG") ? ReadBytes("ECHOBACK.LOG") : "";
  // Without this check, substr would throw on a report shorter than the header.
  if (report.size() >= kReportHeaderSize) {
    EXPECT_EQ(report.substr(0, kReportHeaderStart.size()), kReportHeaderStart);
    outcome.entries = report.substr(kReportHeaderSize);
  }
  outcome.input_left = Exists("MSG.IN");
  return outcome;
}

// The reply is spelled out here rather than built with Block, so this test does not lean on that
// helper. The text before the sender line and the second body line do not come back; the header
// lines and the first line after the subject do.
TEST(ReplyTest, WorkedExample) {
  ScopedTempDir dir;
  Outcome outcome = RunOn(Lines({
      "Header text",
      "From    : Q1SEND @ Q1HUB",
      "To      : Q1ECHO @ Q9BOARD",
      "Msgid   : 1234_Q1HUB",
      "Subject : test",
      "first line of the text",
      "second line of the text",
  }));
  EXPECT_EQ(outcome.run.exit_status, 0);
  EXPECT_EQ(outcome.reply,
            Lines({"SP Q1SEND @ Q1HUB < Q9BOARD", "Message verification",
                   "Hello  your message arrived at Q9BOARD as follows",
                   "From    : Q1SEND @ Q1HUB", "To      : Q1ECHO @ Q9BOARD",
                   "Msgid   : 1234_Q1HUB", "Subject : test",
                   "first line of the text"}) +
                kBy + "/EX\r\n");
  EXPECT_EQ(outcome.entries, Lines({"From   Q1SEND @ Q1HUB >  Q1ECHO @ Q9BOARD",
                                    "       1234_Q1HUB"}));
  EXPECT_FALSE(outcome.input_left);
}

// A message opens at a sender line and closes with the line after its subject; text outside is
// ignored. Each row gives the whole reply and all entries expected, and even an input without a
// message must end with status 0 and be deleted.
TEST(ReplyTest, MessagesAndTheLinesAroundThem) {
  const std::string from = "From    : Q1SEND @ Q1HUB\r\n";
  const std::string subject = "Subject : s\r\n";
  const struct {
    const char* name;
    std::string input;
    std::string reply;
    // Entries follow the input order: a recipient ends its line, an id does not, and the end of
    // the message adds CR LF. Msgid 9, To A, To B thus give "From   Q1SEND @ Q1HUB       9 >  A",
    // then " >  B", then an empty line.
    std::string entries;
  } cases[] = {
      {"no sender line: nothing written", Lines({"just", "text"}), "(none)",
       ""},
      {"two messages, text around them ignored",
       "before\r\n" + from + subject + "p1\r\nbody\r\nbetween\r\n" + from +
           subject + "p2\r\nafter\r\n",
       Block(from + subject, "p1\r\n") + Block(from + subject, "p2\r\n"),
       Lines({"From   Q1SEND @ Q1HUB", "From   Q1SEND @ Q1HUB"})},
      {"label in other case is no sender line",
       Lines({"FROM    : Q1SEND @ Q1HUB", "from    : Q1SEND @ Q1HUB"}) +
           subject + "p\r\n",
       "(none)", ""},
      {"label with three blanks is no sender line",
       Lines({"From   : Q1SEND @ Q1HUB", "Subject : s", "p"}), "(none)", ""},
      {"@ without blanks is no sender line",
       Lines({"From    : Q1SEND@Q1HUB", "Subject : s", "p"}), "(none)", ""},
      {"second From line is copied like any header",
       from + "From    : Q2OTHER @ Q2HUB\r\n" + subject + "p\r\n",
       Block(from + "From    : Q2OTHER @ Q2HUB\r\n" + subject, "p\r\n"),
       Lines({"From   Q1SEND @ Q1HUB"})},
      {"line after the subject copied whatever it holds",
       from + subject + "Subject : again\r\nFrom    : Q3 @ H\r\n",
       Block(from + subject, "Subject : again\r\n"),
       Lines({"From   Q1SEND @ Q1HUB"})},
      {"empty line after the subject", from + subject + "\r\n",
       Block(from + subject, "\r\n"), Lines({"From   Q1SEND @ Q1HUB"})},
      {"subject line ends the input: block completed", from + subject,
       Block(from + subject, ""), Lines({"From   Q1SEND @ Q1HUB"})},
      {"subject line then only Ctrl-Z", from + subject + "\x1a",
       Block(from + subject, ""), Lines({"From   Q1SEND @ Q1HUB"})},
      {"input ends before the subject: nothing added", from + "To      : X\r\n",
       "(none)", ""},
      {"recipients and ids in any order",
       from + "Msgid   : 9\r\nTo      : A\r\nTo      : B\r\n" + subject +
           "p\r\n",
       Block(from + "Msgid   : 9\r\nTo      : A\r\nTo      : B\r\n" + subject,
             "p\r\n"),
       Lines({"From   Q1SEND @ Q1HUB       9 >  A", " >  B", ""})},
      {"labels inside the body are not read",
       from + subject + "p\r\nTo      : NOT\r\nSubject : NOT\r\n",
       Block(from + subject, "p\r\n"), Lines({"From   Q1SEND @ Q1HUB"})},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    Outcome outcome = RunOn(c.input);
    EXPECT_EQ(outcome.run.exit_status, 0) << c.name;
    EXPECT_EQ(outcome.reply, c.reply) << c.name;
    EXPECT_EQ(outcome.entries, c.entries) << c.name;
    EXPECT_FALSE(outcome.input_left) << c.name;
  }
}

// The address is taken by position, not by searching for its first character. In "From    :Q1SEND"
// the label fills positions 1 to 9 and Q stands at 10, so the reply starts at "1SEND". Blanks and
// tabs further on stay as they are.
TEST(ReplyTest, SenderAddressAndCallsign) {
  // The callsign reaches the lookup only; what the reply shows of the
  // sender line is its text from position 11.
  const struct {
    std::string sender;
    std::string sp_line;
  } cases[] = {
      {"From    :Q1SEND @ Q1HUB", "SP 1SEND @ Q1HUB < Q9BOARD"},
      {"From    : Q1 SE\tND @ Q1HUB", "SP Q1 SE\tND @ Q1HUB < Q9BOARD"},
      {"From    : A@B @ C", "SP A@B @ C < Q9BOARD"},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    Outcome outcome = RunOn(c.sender + "\r\nSubject : s\r\np\r\n");
    // Two more characters than the expected line are compared, so that its CR LF is checked too
    // and extra text at its end would fail.
    EXPECT_EQ(outcome.reply.substr(0, c.sp_line.size() + 2), c.sp_line + "\r\n")
        << c.sender;
  }
}

// A line is folded only when it has at least 80 characters, and then after each tenth '!', with
// ten blanks before the rest. 55 x and 25 '!' make 80 characters and give three lines holding 10,
// 10 and 5 of the '!'. A tenth '!' at the very end still starts a new line, made of the ten blanks
// alone.
TEST(ReplyTest, FoldingTheLineAfterTheSubject) {
  const std::string head = "From    : Q1SEND @ Q1HUB\r\nSubject : s\r\n";
  // The tenth '!' is character 20, so 59 or 60 more characters put the line just below or exactly
  // at the folding length.
  const std::string ten = "a!b!c!d!e!f!g!h!i!j!";  // 20 characters
  const std::string pad = "x";
  const struct {
    const char* name;
    std::string line;
    std::string written;
  } cases[] = {
      {"79 characters: unchanged", ten + std::string(59, 'x'),
       ten + std::string(59, 'x') + "\r\n"},
      {"80 characters with ten '!'", ten + std::string(60, 'x'),
       ten + "\r\n" + std::string(10, ' ') + std::string(60, 'x') + "\r\n"},
      {"tenth '!' as the last character", std::string(60, 'x') + ten,
       std::string(60, 'x') + ten + "\r\n" + std::string(10, ' ') + "\r\n"},
      {"80 characters, nine '!'", std::string(71, 'x') + "!!!!!!!!!",
       std::string(71, 'x') + "!!!!!!!!!\r\n"},
      {"twenty-five '!'", std::string(55, 'x') + std::string(25, '!'),
       std::string(55, 'x') + std::string(10, '!') + "\r\n" +
           std::string(10, ' ') + std::string(10, '!') + "\r\n" +
           std::string(10, ' ') + std::string(5, '!') + "\r\n"},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    Outcome outcome = RunOn(head + c.line + "\r\nbody\r\n");
    EXPECT_EQ(outcome.reply, Block(head, c.written)) << c.name;
  }
}

// New blocks go behind what the file holds, but a Ctrl-Z counts as its end: the mark and any bytes
// after it are gone before the block is added.
TEST(ReplyTest, ExistingReplyFileIsKept) {
  const std::string message =
      "From    : Q1SEND @ Q1HUB\r\nSubject : s\r\np\r\n";
  const std::string block =
      Block("From    : Q1SEND @ Q1HUB\r\nSubject : s\r\n", "p\r\n");
  const struct {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"plain content", "EARLIER\r\n", "EARLIER\r\n" + block},
      {"empty file", "", block},
      {"Ctrl-Z tail cut", "EARLIER\r\n\x1a", "EARLIER\r\n" + block},
      {"Ctrl-Z with stale bytes behind", "EARLIER\r\n\x1astale",
       "EARLIER\r\n" + block},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    // The flag is set for all rows, so the "empty file" row really starts with a file of zero
    // bytes.
    Outcome outcome = RunOn(message, c.before, true);
    EXPECT_EQ(outcome.reply, c.after) << c.name;
  }
}

// The long line comes after the second sender line, so the run fails inside a message it has
// already begun.
TEST(ReplyTest, FailedBlockLeavesTheReplyAsItWas) {
  // The second message holds a line too long for a text: the run ends in
  // the error trap; the first block stays, nothing of the second is there.
  ScopedTempDir dir;
  const std::string message =
      "From    : Q1SEND @ Q1HUB\r\nSubject : s\r\np\r\n";
  Outcome outcome =
      RunOn(message + "From    : Q1SEND @ Q1HUB\r\n" + std::string(40000, 'x') +
                "\r\nSubject : s\r\np\r\n",
            "EARLIER\r\n", true);
  EXPECT_EQ(outcome.run.exit_status, 1);
  EXPECT_NE(
      outcome.run.console.find("Execution Error # 5  Illegal function call"),
      std::string::npos);
  EXPECT_EQ(outcome.reply,
            "EARLIER\r\n" +
                Block("From    : Q1SEND @ Q1HUB\r\nSubject : s\r\n", "p\r\n"));
  // The entry of the unfinished message is missing from the report as well, so report and reply
  // agree on what was answered.
  EXPECT_EQ(outcome.entries, "From   Q1SEND @ Q1HUB\r\n");
  // The input is deleted only by a run that gets through, so after the trap it must still be
  // there.
  EXPECT_TRUE(outcome.input_left);
}

// CR ends a line, alone or before LF, while LF without a CR before it is ordinary text, and so is
// a CR right after such an LF. NUL bytes vanish before labels are matched, so "Sub", NUL, "ject"
// still counts as a subject line.
TEST(ReplyTest, MessyLineEnds) {
  using namespace std::string_literals;
  const struct {
    const char* name;
    // The row with NUL bytes needs the s suffix, since a plain literal would be cut at the first
    // NUL. The Ctrl-Z row splits its literal after \x1a because the F of "From" would otherwise be
    // read as another hex digit.
    std::string input;
    // Empty marks a row that must leave no reply file.
    std::string header;  // echoed, with CR LF ends
    std::string path;
  } cases[] = {
      {"CR only", "From    : Q1SEND @ Q1HUB\rSubject : s\rp\r",
       "From    : Q1SEND @ Q1HUB\r\nSubject : s\r\n", "p\r\n"},
      {"LF only: one long line, no message",
       "From    : Q1SEND @ Q1HUB\nSubject : s\np\n", "", ""},
      {"lone LF inside a header line",
       "From    : Q1SEND @ Q1HUB\r\nX-Route: a\nb\r\nSubject : s\r\np\r\n",
       "From    : Q1SEND @ Q1HUB\r\nX-Route: a\nb\r\nSubject : s\r\n", "p\r\n"},
      {"LF CR inside a line",
       "From    : Q1SEND @ Q1HUB\r\nX: a\n\rb\r\nSubject : s\r\np\r\n",
       "From    : Q1SEND @ Q1HUB\r\nX: a\n\rb\r\nSubject : s\r\n", "p\r\n"},
      {"NUL bytes dropped",
       "From    : Q1SEND @ Q1HUB\r\nSub\0ject : s\r\np\0q\r\n"s,
       "From    : Q1SEND @ Q1HUB\r\nSubject : s\r\n", "pq\r\n"},
      {"Ctrl-Z in the middle ends the data",
       "From    : Q1SEND @ Q1HUB\r\nSubject : s\r\np\x1a"
       "From    : Q2 @ H\r\nSubject : t\r\nq\r\n",
       "From    : Q1SEND @ Q1HUB\r\nSubject : s\r\n", "p\r\n"},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    Outcome outcome = RunOn(c.input);
    EXPECT_EQ(outcome.run.exit_status, 0) << c.name;
    EXPECT_EQ(outcome.reply,
              c.header.empty() ? "(none)" : Block(c.header, c.path))
        << c.name;
  }
}

}  // namespace
}  // namespace echoback::testing
