/*
 * Runs ReadMuxId over a table of texts and compares the id, or the refusal, with the expected one.
 * Texts that give no number above zero yield 0x99.
 */
#include "callbook/mux_id.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace echoback::callbook {
namespace {

struct IdCase {
  std::string text;
  std::optional<int> id;  // nullopt: refused
};

TEST(ReadMuxIdTest, ReadsTheTextAsTheVerificationProgramDoes) {
  // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4, while 0.5 gives 0 and 255.5
  // gives 256, both refused. &HFFFF yields 0x99, as a number not above zero does, but &H7FFF is
  // refused as too large.
  const IdCase cases[] = {
      {"", 0x99},
      {"abc", 0x99},
      {"0", 0x99},
      {"-5", 0x99},
      {"200", 200},
      {"5", 5},
      {"  \t\n7", 7},
      {"\r7", 0x99},
      {"&HC8", 200},
      {"&hc8", 200},
      {"&H", 0x99},
      {"&HFFFF", 0x99},
      {"&H8000", 0x99},
      {"&H7FFF", std::nullopt},
      {"&H000C8", 200},
      {"&O310", 200},
      {"&o17", 15},
      {"&310", 200},
      {"&8", 0x99},
      {"&X5", 0x99},
      {"1.5", 2},
      {"2.5", 2},
      {"3.5", 4},
      {"0.5", std::nullopt},
      {"0.4", std::nullopt},
      {"0.6", 1},
      {"2E2", 200},
      {"2e+2", 200},
      {"5E", 5},
      {"2D2", 200},
      {"2d-1", std::nullopt},
      {"5E+", 5},
      {"+12", 12},
      {".5E1", 5},
      {"12abc", 12},
      {"1 2", 1},
      {"255", 255},
      {"255.5", std::nullopt},
      {"256", std::nullopt},
      {"1E999", std::nullopt},
      {"&H100", std::nullopt},
      {"&HFFFFFFFFF", 0x99},
      {"&H1FFFF", std::nullopt},
  };
  for (const IdCase& c : cases) {
    std::optional<std::uint8_t> id = ReadMuxId(c.text);
    std::optional<int> got;
    // Widened to int so that a failure prints a number, not a character.
    if (id) got = *id;
    EXPECT_EQ(got, c.id) << "text \"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace echoback::callbook
