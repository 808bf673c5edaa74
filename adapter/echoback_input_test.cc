/*
 * Feeds raw request texts through ParseRequest and then EchobackInput, and compares the header and
 * path that come out byte for byte. The two are tested as a pair because the home board and the
 * path depend on which R: lines the parser finds. Q9BRD plays this board throughout. Beside the
 * table of shapes, separate tests cover cut titles, home boards that must be refused and a long
 * route.
 */
#include "adapter/echoback_input.h"

#include <gtest/gtest.h>

#include <string>

#include "adapter/failure.h"
#include "adapter/request.h"

namespace echoback::adapter {
namespace {

// One request text and the exact input expected from it; `name` is printed when the two differ.
struct Case {
  const char* name;
  std::string request;
  std::string input;
};

// The shapes the host writes: "SP" and the title end LF, body lines CR LF,
// an LF and "/EX" LF at the end.
const Case kCases[] = {
    {"forwarded: home board from the oldest R: line, path oldest first",
     "SP ECHO < Q1SEND\n"
     "fbbhost forwarded 7b5801\n"
     "R:261223/1214Z @:Q3NODE.#EXAMPLE.AREA\r\n"
     "R:261223/1107Z @:Q2NODE.#EXAMPLE.AREA #:4701 [Town1]\r\n"
     "R:261223/1000Z @:Q1HUB.#EXAMPLE.AREA\r\n"
     "\r\n"
     "fbbhost marker 7b5801 Q1SEND\r\n"
     "73 de Q1SEND\r\n"
     "\n/EX\n",
     "From    : Q1SEND @ Q1HUB\r\n"
     "To      : ECHO @ Q9BRD\r\n"
     "Subject : fbbhost forwarded 7b5801\r\n"
     "Q1HUB!Q2NODE!Q3NODE!Q9BRD\r\n"},
    {"local user: at this board, the path is this board",
     "SP ECHO < Q1LOC\nfbbhost local 38ce02\n\r\nfbbhost marker\r\n\n/EX\n",
     "From    : Q1LOC @ Q9BRD\r\nTo      : ECHO @ Q9BRD\r\n"
     "Subject : fbbhost local 38ce02\r\nQ9BRD\r\n"},
    {"newest R: line names this board: it is not named twice",
     "SP ECHO < Q1SEND\nt\nR:261223/1300Z @:q9brd.#TEST.XX\r\n"
     "R:261223/1000Z @:Q1HUB.#EXAMPLE.AREA\r\n\r\ntext\r\n\n/EX\n",
     "From    : Q1SEND @ Q1HUB\r\nTo      : ECHO @ Q9BRD\r\nSubject : t\r\n"
     "Q1HUB!q9brd\r\n"},
    {"older R: form nnn@BOARD; R: lines further down the body are text",
     "SP ECHO < Q1SEND\nt\nR:261223/1000Z 4711@Q1HUB.#EXAMPLE.AREA\r\n"
     "text\r\nR:261223/0900Z @:Q0FAKE\r\n\n/EX\n",
     "From    : Q1SEND @ Q1HUB\r\nTo      : ECHO @ Q9BRD\r\nSubject : t\r\n"
     "Q1HUB!Q9BRD\r\n"},
    {"a BID the host passes becomes the Msgid line",
     "SP ECHO @ Q9BRD < Q1SEND $4711_Q1HUB\nt\n\r\n\n/EX\n",
     "From    : Q1SEND @ Q9BRD\r\nTo      : ECHO @ Q9BRD\r\n"
     "Msgid   : 4711_Q1HUB\r\nSubject : t\r\nQ9BRD\r\n"},
    {"CR LF throughout, lower-case command, title blanks kept",
     "sp ECHO < Q1SEND\r\n  two  blanks \r\nR:261223/1000Z @:Q1HUB\r\n"
     "\r\n/EX\r\n",
     "From    : Q1SEND @ Q1HUB\r\nTo      : ECHO @ Q9BRD\r\n"
     "Subject :   two  blanks \r\nQ1HUB!Q9BRD\r\n"},
    {"a CR or Ctrl-Z inside the title would end the subject: blanks",
     std::string("SP ECHO < Q1SEND\na\rb\x1a"
                 "c\n\n/EX\n"),
     "From    : Q1SEND @ Q9BRD\r\nTo      : ECHO @ Q9BRD\r\n"
     "Subject : a b c\r\nQ9BRD\r\n"},
    {"no title, no body, no /EX: still answered", "SP ECHO < Q1SEND\n",
     "From    : Q1SEND @ Q9BRD\r\nTo      : ECHO @ Q9BRD\r\nSubject : \r\n"
     "Q9BRD\r\n"},
};

TEST(EchobackInputTest, TranslatesTheHostsShapes) {
  for (const Case& c : kCases) {
    // In the row whose newest R: line is q9brd, the boards are joined from the oldest to
    // "Q1HUB!q9brd!". As q9brd equals Q9BRD but for case, the last "!" is dropped instead of Q9BRD
    // being added, so the path keeps the spelling of the R: line.
    EXPECT_EQ(EchobackInput(ParseRequest(c.request), "Q9BRD"), c.input)
        << c.name;
  }
}

// The host cuts a title to 60 characters; from 79 characters on the rest
// of the line comes as a line of its own before the R: lines (empty at 79).
TEST(EchobackInputTest, ATitleTheHostCutLeavesTheRouteLinesFound) {
  // Exactly 60 characters, the length of a title that may have been cut; the parser has to allow
  // for an overflow line after it.
  const std::string title(60, 't');
  const std::string forwarded_to =
      "From    : Q1SEND @ Q1HUB\r\n"
      "To      : ECHO @ Q9BRD\r\n"
      "Subject : " +
      title + "\r\nQ1HUB!Q9BRD\r\n";
  for (const char* overflow : {"", "9", "9012345678901234567890123456789"}) {
    // The overflow stands between the title and the R: line. It must neither hide the route, which
    // would make the sender a local user at Q9BRD, nor show up in the subject.
    std::string request =
        "SP ECHO < Q1SEND\n" + title + "\n" + overflow +
        "\r\nR:261223/1000Z @:Q1HUB.#EX.AR\r\n\r\nx\r\n\n/EX\n";
    EXPECT_EQ(EchobackInput(ParseRequest(request), "Q9BRD"), forwarded_to)
        << overflow;
  }
  // Cut but no overflow (60 to 78 characters), and a local user's overflow.
  EXPECT_EQ(EchobackInput(ParseRequest("SP ECHO < Q1SEND\n" + title +
                                       "\nR:261223/1000Z @:Q1HUB\r\n\r\n"
                                       "x\r\n\n/EX\n"),
                          "Q9BRD"),
            forwarded_to);
  // With no R: line after the overflow the sender stays local: home and path are both Q9BRD, and
  // the "9" is not taken for a board.
  EXPECT_EQ(EchobackInput(ParseRequest("SP ECHO < Q1LOC\n" + title +
                                       "\n9\r\nhello\r\n\n/EX\n"),
                          "Q9BRD"),
            "From    : Q1LOC @ Q9BRD\r\nTo      : ECHO @ Q9BRD\r\nSubject : " +
                title + "\r\nQ9BRD\r\n");
}

// What the host was seen to take as the board of an address, and what it
// threw away.
TEST(EchobackInputTest, AHomeBoardTheHostRefusesIsAFailure) {
  // The board goes into the only R: line, which makes it the oldest one and so the sender's home,
  // the name EchobackInput checks before it builds anything.
  auto home = [](std::string board) {
    return EchobackInput(ParseRequest("SP ECHO < Q1SEND\nt\nR:261223/1000Z @:" +
                                      board + ".#EX.AR\r\n\r\n/EX\n"),
                         "Q9BRD");
  };
  for (const char* taken : {"Q1HUBX", "1", "Q1-HUB", "q1hub", "Q1H$X", "Q1H<X",
                            "Q1H:X", "Q1H>X", "Q1H!X", "Q1H\xe9X"}) {
    EXPECT_NO_THROW(home(taken)) << taken;
  }
  // Q1HUBXY has seven characters where the longest name taken above has six; the last three hold
  // an "@" or a control character.
  for (const char* refused :
       {"Q1HUBXY", "Q1HUB-12345", "Q1H@X", "@", "Q1H\x01X"}) {
    EXPECT_THROW(home(refused), Failure) << refused;
  }
}

TEST(EchobackInputTest, ElevenHopsInOrderMakeAPathLongEnoughToFold) {
  std::string request = "SP ECHO < Q1SEND\nt\n";
  // Counts down because a message carries its newest R: line first. The letter keeps hops 10 and 0
  // apart, whose digit is 0 in both: Q0NODK and Q0NODA.
  for (int hop = 10; hop >= 0; --hop) {
    request += "R:261223/1000Z @:Q" + std::to_string(hop % 10) + "NOD" +
               std::string(1, static_cast<char>('A' + hop)) + ".#AREA\r\n";
  }
  std::string input = EchobackInput(ParseRequest(request), "Q9BRD");
  // The search starts just before the closing CR LF, so it finds the one that ends the Subject
  // line; the path begins two bytes after it.
  std::string path = input.substr(input.rfind("\r\n", input.size() - 3) + 2);
  EXPECT_EQ(path,
            "Q0NODA!Q1NODB!Q2NODC!Q3NODD!Q4NODE!Q5NODF!Q6NODG!Q7NODH!"
            "Q8NODI!Q9NODJ!Q0NODK!Q9BRD\r\n");
  // Eleven names of six characters, eleven "!" and Q9BRD make 82 without the CR LF.
  EXPECT_GE(path.size() - 2, 80u);
}

}  // namespace
}  // namespace echoback::adapter
