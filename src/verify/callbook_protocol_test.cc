/*
 * Checks the id reading, the cutting of lookup answers and the presence rule by calling the
 * functions directly, with no resident or interrupt involved. Answers are built in memory as blank
 * buffers of full size, with texts laid at the same offset constants that the functions read. In
 * the tables a failing row is reported with its text, name or value, and the rows after it still
 * run.
 */
#include "verify/callbook_protocol.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace echoback {
namespace {

// One row per text: the id the rule gives, the id echoback then asks, and
// the id callbookd claims, so that a change to either program's reading
// shows against the other's. callbookd claims an id only for a text that
// echoback reads whole as one from 1 to 255.
TEST(MultiplexIdTest, OneReadingForBothPrograms) {
  // Infinity is expected to come through the rounding unchanged: infinity less its floor is NaN,
  // both comparisons with 0.5 fail, fmod gives NaN too, and lower + 1 is still infinity.
  constexpr double kHuge = std::numeric_limits<double>::infinity();
  constexpr std::optional<int> kRefused;
  const struct {
    const char* text;
    // A double, because the rule itself sets no upper limit: "300" stays 300 here, while the
    // lookup falls back to 0x99 and the claim is refused.
    double rule;
    int lookup;
    std::optional<int> claimed;
  } cases[] = {
      {"", 0x99, 0x99, kRefused},
      {"-3", 0x99, 0x99, kRefused},
      {"0", 0x99, 0x99, kRefused},
      {"&HFFFF", 0x99, 0x99, kRefused},
      {"152.5", 152, 152, 152},
      {"153.5", 154, 154, 154},
      {"0.4", 0, 0, kRefused},
      {"0.6", 1, 1, 1},
      {"300", 300, 0x99, kRefused},
      {"&H100", 256, 0x99, kRefused},
      {"2.5E1", 25, 25, 25},
      {"200", 200, 200, 200},
      {"&HC8", 200, 200, 200},
      {"5", 5, 5, 5},
      {"&H8000", 0x99, 0x99, kRefused},
      {"junk", 0x99, 0x99, kRefused},
      {"4.4", 4, 4, 4},
      {"255", 255, 255, 255},
      {"255.5", 256, 0x99, kRefused},
      {"256", 256, 0x99, kRefused},
      {"1E9", 1000000000, 0x99, kRefused},
      {"abc", 0x99, 0x99, kRefused},
      {"-5", 0x99, 0x99, kRefused},
      {"  \t\n7", 7, 7, 7},
      {"\r7", 0x99, 0x99, kRefused},
      {"&hc8", 200, 200, 200},
      {"&H", 0x99, 0x99, kRefused},
      {"&H7FFF", 32767, 0x99, kRefused},
      {"&H000C8", 200, 200, 200},
      {"&O310", 200, 200, 200},
      {"&o17", 15, 15, 15},
      {"&310", 200, 200, 200},
      {"&8", 0x99, 0x99, kRefused},
      {"&X5", 0x99, 0x99, kRefused},
      {"1.5", 2, 2, 2},
      {"2.5", 2, 2, 2},
      {"3.5", 4, 4, 4},
      {"0.5", 0, 0, kRefused},
      {"2E2", 200, 200, 200},
      {"2e+2", 200, 200, 200},
      {"5E", 5, 5, kRefused},
      {"2D2", 200, 200, 200},
      {"2d-1", 0, 0, kRefused},
      {"5E+", 5, 5, kRefused},
      {"+12", 12, 12, 12},
      {".5E1", 5, 5, 5},
      {"12abc", 12, 12, kRefused},
      {"1 2", 1, 1, kRefused},
      {"1E999", kHuge, 0x99, kRefused},
      {"&HFFFFFFFFF", 0x99, 0x99, kRefused},
      {"&H1FFFF", 131071, 0x99, kRefused},
      {"99h", 99, 99, kRefused},
      {" 200 ", 200, 200, 200},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(MultiplexIdFrom(c.text), c.rule) << "'" << c.text << "'";
    EXPECT_EQ(MultiplexIdForLookup(c.text), c.lookup) << "'" << c.text << "'";
    std::optional<std::uint8_t> claimed = MultiplexIdToClaim(c.text);
    // Widened to int so that a failure prints the id as a number, not as a character; a refusal
    // stays an empty optional.
    EXPECT_EQ(claimed ? std::optional<int>(*claimed) : std::nullopt, c.claimed)
        << "'" << c.text << "'";
  }
}

std::string Answer(std::string_view callsign, std::string_view first_name) {
  std::string answer(kLookupAnswerSize, ' ');
  // Replaces as many bytes as it writes, so the buffer keeps its 600 bytes and the later fields
  // their offsets.
  answer.replace(kAnswerCallsign.at, callsign.size(), callsign);
  answer.replace(kAnswerFirstName.at, first_name.size(), first_name);
  return answer;
}

TEST(FirstNameFromAnswerTest, WhatEchobackReads) {
  const struct {
    const char* name;
    // Rows with a 00h give std::string the length, as it would otherwise stop at that byte. The
    // short answer is cut to 81 bytes, one less than the 82 that the first-name field needs.
    std::string answer;
    const char* callsign;
    std::optional<std::string> first_name;
  } cases[] = {
      {"up to the 00h", Answer("Q1SEND", std::string("JOHN\0X", 6)), "Q1SEND",
       "JOHN"},
      {"letters in either case", Answer("q1send", std::string("john\0", 5)),
       "Q1send", "JOHN"},
      {"no 00h: trailing blanks go", Answer("Q1SEND", "ANNE MARIE"), "Q1SEND",
       "ANNE MARIE"},
      {"no 00h, all blanks", Answer("Q1SEND", ""), "Q1SEND", ""},
      {"callsign anywhere", Answer("", "JOHN Q1SEND"), "Q1SEND", "JOHN Q1SEND"},
      {"callsign not held", Answer("Q1SEND", std::string("JOHN\0", 5)),
       "Q2SEND", std::nullopt},
      {"too short for the field", Answer("Q1SEND", "JOHN").substr(0, 81),
       "Q1SEND", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FirstNameFromAnswer(c.answer, c.callsign), c.first_name)
        << c.name;
  }
}

TEST(AnswerFieldTextTest, UpToTheZeroOrLessTheBlanks) {
  std::string answer(kLookupAnswerSize, ' ');
  // Ten letters, the 00h and an "x" make up the 12 bytes; the "x" must not come back.
  answer.replace(kAnswerCity.at, 12, std::string("Springvale\0x", 12));
  // The blank between the letters is kept; the one after them goes with the padding.
  answer.replace(kAnswerState.at, 4, "Z Z ");
  EXPECT_EQ(AnswerFieldText(answer, kAnswerCity), "Springvale");
  EXPECT_EQ(AnswerFieldText(answer, kAnswerState), "Z Z");
  EXPECT_EQ(AnswerFieldText(answer, kAnswerLastName), "");
  // The cut leaves two bytes of the field, "Z ", and the trailing blank is dropped from those too.
  EXPECT_EQ(
      AnswerFieldText(answer.substr(0, kAnswerState.at + 2), kAnswerState),
      "Z");
  // Ten bytes end well before offset 124, so the field reads as empty instead of raising an error.
  EXPECT_EQ(AnswerFieldText(answer.substr(0, 10), kAnswerState), "");
}

// The presence rule, which the lookup and a resident deciding on the
// condition "only when present" both apply.
TEST(ReportsPresentTest, AlOneWithAhSet) {
  // The two halves fail separately: 0x0001 on AH, 0x9900 and 0x99FF on AL. AH need not repeat the
  // id asked, as 0x1201 and 0x0101 show.
  const struct {
    std::uint16_t ax;
    bool present;
  } cases[] = {{0x9901, true},  {0x1201, true},  {0x0101, true},
               {0x9900, false}, {0x0001, false}, {0x99FF, false}};
  for (auto [ax, present] : cases) {
    EXPECT_EQ(ReportsPresent(ax), present) << std::hex << ax;
  }
}

}  // namespace
}  // namespace echoback
