// Greetings by first name: the real binary asks a test resident over the
// real socket, and the resident's log shows what the lookup sent.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/host_run.h"
#include "tests/support/socket_server.h"
#include "tests/support/temp_dir.h"

namespace echoback::testing {
namespace {

namespace fs = std::filesystem;

// A test resident listening in ./mux for the lifetime of the object.
class Resident : public SocketServer {
 public:
  // The id goes both to the program and into the socket name, so the two agree. "mux" is a
  // relative path, so the test's directory must be in place before a Resident is made.
  Resident(int id, std::vector<std::string> extra)
      : SocketServer(Arguments(id, std::move(extra)), {},
                     MuxSocket("mux", id)) {}

 private:
  // Static because it runs to initialise the base class, before the object itself exists.
  static std::vector<std::string> Arguments(int id,
                                            std::vector<std::string> extra) {
    std::vector<std::string> arguments = {
        ECHOBACK_TEST_RESIDENT, "--dir", "mux",         "--id",
        std::to_string(id),     "--log", "resident.log"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  }
};

// The greeting lines of the replies in MSG.OUT to one message from each of
// `sender_lines`, in turn.
std::vector<std::string> Greetings(
    const std::vector<std::string>& sender_lines,
    std::vector<std::pair<std::string, std::string>> env = {}) {
  WriteBytes("ECHOBACK.CFG", "HQ_SIGN=Q9BOARD\r\n");
  std::string input;
  for (const std::string& line : sender_lines) {
    input += line + "\r\nSubject : s\r\np\r\n";
  }
  WriteBytes("MSG.IN", input);
  fs::remove("MSG.OUT");
  env.emplace_back("ECHOBACK_MUX_DIR", (fs::current_path() / "mux").string());
  HostResult run =
      RunHost(HostOptions{.arguments = {"/", "MSG"}, .environment = env});
  EXPECT_EQ(run.exit_status, 0) << run.console;
  std::string reply = ReadBytes("MSG.OUT");
  std::vector<std::string> greetings;
  for (std::size_t start = 0;
       (start = reply.find("Hello ", start)) != std::string::npos;) {
    std::size_t end = reply.find("\r\n", start);
    greetings.push_back(reply.substr(start, end - start));
    start = end;
  }
  return greetings;
}

// The greeting line of the one reply in MSG.OUT.
std::string Greeting(
    const std::string& sender_line,
    std::vector<std::pair<std::string, std::string>> env = {}) {
  std::vector<std::string> greetings = Greetings({sender_line}, env);
  EXPECT_EQ(greetings.size(), 1u);
  return greetings.empty() ? std::string() : greetings[0];
}

// The name brings its own trailing blank, so "John " leaves two blanks before "your"; an empty
// name leaves two behind "Hello".
std::string Hello(const std::string& name) {
  return "Hello " + name + " your message arrived at Q9BOARD as follows";
}

TEST(GreetingTest, FirstNames) {
  const struct {
    const char* field;
    // The lookup lowers the field, capitalises behind blanks and adds one blank: a hyphen starts
    // no new word, and a field that begins with 00h leaves just the blank.
    std::string greeting_name;
  } cases[] = {
      {"JOHN\\x00", "John "},
      {"MARY ANN\\x00", "Mary Ann "},
      {"JEAN-LUC\\x00", "Jean-luc "},
      {"\\x00JOHN", " "},
      {" BOB\\x00", " bob "},
      {"A  B\\x00", "A  B "},
      {"john\\x00", "John "},
      {"ELEVENCHARS\\x00", "Elevenchars "},
      {"TWELVECHARSX", "Twelvecharsx "},  // no 00h: all twelve
      {"BOB         ", "Bob "},           // no 00h: the padding goes
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    Resident resident(0x99, {std::string("Q1SEND@20=") + c.field});
    EXPECT_EQ(Greeting("From    : Q1SEND @ Q1HUB"), Hello(c.greeting_name))
        << c.field;
  }
}

TEST(GreetingTest, PresentAbsentAndNotFound) {
  ScopedTempDir dir;
  EXPECT_EQ(Greeting("From    : Q1SEND @ Q1HUB"), Hello("")) << "no resident";
  {
    // The enclosing block ends this resident before the next one takes the same id.
    Resident resident(0x99, {"Q7OTHER=JOHN\\x00"});
    EXPECT_EQ(Greeting("From    : Q1SEND @ Q1HUB"), Hello("")) << "not found";
  }
  {
    Resident resident(0x99, {"--install-ax", "00FF", "Q1SEND=JOHN\\x00"});
    EXPECT_EQ(Greeting("From    : Q1SEND @ Q1HUB"), Hello("")) << "AL FFh";
  }
  {
    Resident resident(0x99, {"--install-ax", "0001", "Q1SEND=JOHN\\x00"});
    EXPECT_EQ(Greeting("From    : Q1SEND @ Q1HUB"), Hello("")) << "AH 00h";
  }
  {
    // AX 1201h counts as present although its AH is not the id 99h.
    Resident resident(0x99, {"--install-ax", "1201", "Q1SEND=JOHN\\x00"});
    EXPECT_EQ(Greeting("From    : Q1SEND @ Q1HUB"), Hello("John ")) << "AH 12h";
  }
}

TEST(GreetingTest, RegistersAndRequestsSent) {
  const struct {
    const char* samapi;  // nullptr: not set
    int id;
    const char* install_ax;
    const char* request_ax;
  } cases[] = {
      {nullptr, 0x99, "9900", "9901"},  {"200", 200, "C800", "C801"},
      {"&HC8", 200, "C800", "C801"},    {"5", 5, "0500", "0501"},
      {"&H8000", 0x99, "9900", "9901"},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    Resident resident(c.id, {"Q1SEND=JOHN\\x00"});
    std::vector<std::pair<std::string, std::string>> env;
    if (c.samapi) env.emplace_back("SAMAPI", c.samapi);
    // The composer gathers the bytes before the "@" without their blanks, so "q1 send" is looked
    // up as Q1SEND.
    EXPECT_EQ(Greeting("From    : q1 send @ Q1HUB", env), Hello("John "))
        << "callsign sent upper-cased, blanks dropped";
    std::string log = ReadBytes("resident.log");
    std::string expected =
        std::string("plain ") + c.install_ax + " 0000 0000 0000 0000 ";
    EXPECT_EQ(log.substr(0, expected.size()), expected) << log;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < log.size();) {
      std::size_t end = log.find('\n', at);
      lines.push_back(log.substr(at, end - at));
      at = end + 1;
    }
    // Installation check, status request and lookup; the assertion also guards the indexing below.
    ASSERT_EQ(lines.size(), 3u) << log;
    // 13 covers the nine bytes of "extended " and four hexadecimal digits.
    EXPECT_EQ(lines[1].substr(0, 13), std::string("extended ") + c.request_ax);
    // The status block is one byte long, and its answer buffer 100.
    EXPECT_NE(lines[1].find(" 1 100"), std::string::npos) << lines[1];
    // Six leading bytes, six of callsign, 500 blanks and a 00h make 513; the answer buffer has
    // 600.
    EXPECT_NE(lines[2].find(" 513 600 \"Q1SEND\""), std::string::npos)
        << lines[2];
  }
}

TEST(GreetingTest, EmptyCallsignIsStillAskedAndMatches) {
  ScopedTempDir dir;
  Resident resident(0x99, {"=ZED\\x00"});
  // Nothing but a blank stands before the "@", so the callsign is empty and the block shrinks to
  // 507 bytes. An empty text is found in whatever the resident answers, so the name is still used.
  EXPECT_EQ(Greeting("From    : @ Q1HUB"), Hello("Zed "));
  EXPECT_NE(ReadBytes("resident.log").find(" 507 600 \"\""), std::string::npos);
}

TEST(GreetingTest, ResidentThatNeverAnswersDoesNotHoldTheRunUp) {
  for (const char* mode : {"silent", "wrong-size", "close-early", "garbage"}) {
    ScopedTempDir dir;
    Resident resident(
        0x99, {"--misbehave", mode, "--requests-only", "Q1SEND=JOHN\\x00"});
    // Taken after the resident is constructed, so that its start does not count towards the limit.
    auto start = std::chrono::steady_clock::now();
    // A failed exchange must give the same greeting as an absent resident.
    EXPECT_EQ(Greeting("From    : Q1SEND @ Q1HUB"), Hello("")) << mode;
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(10))
        << mode;
  }
}

// A resident on a kept connection that says more than it was asked: bytes
// that are no frame after its answer to a lookup, that answer sent again once
// or three times, an earlier answer sent again before the next. The next
// sender lost the greeting, or Q1AB was greeted with the name of Q1ABC. No
// such byte is ever taken for a later call's reply, whether the resident
// numbers its replies (as callbookd does) or not (callbookd before the
// numbers, or another program written to the first forms): each sender gets
// their own greeting. A resident that does not number has its connection
// closed after each lookup.
TEST(GreetingTest, ExtraBytesFromAResidentNeverReachTheNextSender) {
  const std::vector<std::string> senders = {
      "From    : Q1ABC @ Q1HUB", "From    : Q1AB @ Q1HUB",
      "From    : Q1ABC @ Q1HUB", "From    : Q2BOB @ Q2HUB",
      "From    : Q1AB @ Q1HUB",  "From    : Q2BOB @ Q2HUB"};
  const std::vector<std::string> greeted = {Hello("Alice "), Hello(""),
                                            Hello("Alice "), Hello("Bob "),
                                            Hello(""),       Hello("Bob ")};
  const struct {
    const char* name;
    std::vector<std::string> options;
  } kCases[] = {
      {"well-behaved", {}},
      {"garbage after the answer", {"--misbehave", "trailing-garbage"}},
      {"every answer twice", {"--extra-replies", "1"}},
      {"three extra answers", {"--extra-replies", "3"}},
      {"the last answer again before the next", {"--misbehave", "stale-first"}},
  };
  for (bool numbered : {true, false}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (numbered ? "" : ", unnumbered"));
      ScopedTempDir dir;
      std::vector<std::string> options = {"--keep"};
      if (!numbered) options.push_back("--unnumbered");
      options.insert(options.end(), c.options.begin(), c.options.end());
      options.insert(options.end(), {"Q1ABC=ALICE\\x00", "Q2BOB=BOB\\x00"});
      Resident resident(0x99, options);
      EXPECT_EQ(Greetings(senders), greeted);
      if (c.options.empty()) {
        std::string log = ReadBytes("resident.log");
        std::size_t connections = 0;
        for (std::size_t at = 0;
             (at = log.find("connection\n", at)) != std::string::npos; ++at) {
          ++connections;
        }
        EXPECT_EQ(connections, numbered ? 1u : senders.size());
      }
    }
  }
}

TEST(GreetingTest, GreetingsFromTheCallbookDaemon) {
  const std::string data = CALLBOOK_TESTDATA;
  const struct {
    const char* file;
    const char* sender;
    std::string greeting_name;
  } cases[] = {
      {"EN.dat", "From    : Q1SEND @ Q1HUB", "John "},
      {"EN.dat", "From    : q2mary @ Q2HUB", "Marianne "},  // the later record
      {"EN.dat", "From    : Q4JEAN @ Q4HUB", "Jean-luc "},
      {"EN.dat", "From    : Q3CLUB @ Q3HUB", ""},  // a licence without a name
      {"EN.dat", "From    : Q9NOBODY @ Q9HUB", ""},
      {"callbook.csv", "From    : Q6CSV @ Q6HUB", "Pat "},
      {"callbook.csv", "From    : Q7LONG @ Q7HUB", "Maximilianu "},
      {"callbook.csv", "From    : Q2MARY @ Q2HUB", ""},
      // Quoted fields; a first name cut before the character that would
      // straddle its eleventh byte.
      {"quoted.csv", "From    : Q1SEND @ Q1HUB", "J\xC3\xBCrgen-bj "},
      {"quoted.csv", "From    : Q2ANNA @ Q2HUB", "Anna "},
      {"quoted.csv", "From    : Q3OPEN @ Q3HUB", ""},    // quote left open
      {"quoted.csv", "From    : CALLSIGN @ Q1HUB", ""},  // the header
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    std::string mux = (fs::current_path() / "mux").string();
    SocketServer daemon({ECHOBACK_CALLBOOKD, data + "/" + c.file},
                        {{"ECHOBACK_MUX_DIR", mux}}, MuxSocket(mux, 0x99));
    ASSERT_TRUE(daemon.ready()) << c.file;
    EXPECT_EQ(Greeting(c.sender), Hello(c.greeting_name))
        << c.file << ": " << c.sender;
  }
}

}  // namespace
}  // namespace echoback::testing
