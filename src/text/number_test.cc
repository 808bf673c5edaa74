/*
 * Checks ReadNumber against a table of texts and values, then IsWholeNumber against texts it
 * accepts and texts it refuses. A text may read as a number and still not be whole, so "12abc"
 * stands in the table as 12 and again among the refused.
 */
#include "text/number.h"

#include <gtest/gtest.h>

namespace echoback {
namespace {

TEST(ReadNumberTest, Forms) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"153", 153},
      {"  \t\n153", 153},
      {"+12", 12},
      {"-5", -5},
      {"1.5", 1.5},
      {".5", 0.5},
      {"1.5E2", 150},
      {"15e-1", 1.5},
      {"2D2", 200},
      {"1E", 1},
      {"12abc", 12},
      {"1 2", 1},
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {".", 0},
      {"&H99", 153},
      {"&hc8", 200},
      {"&H7FFF", 32767},
      {"&H8000", -32768},
      {"&HFFFF", -1},
      {"&H10000", 65536},
      {"&HFFFFFFFF", -1},
      {"&H100000000", 0},
      {"&O231", 153},
      {"&o17", 15},
      {"&231", 153},
      {"&177777", -1},
      {"&8", 0},
      {"&X1", 0},
      {"&", 0},
      {"&HZ", 0},
  };
  // "&H8000" is 32768, which fits in 16 bits and so wraps to -32768; "&H10000" needs 17 bits and
  // stays 65536.
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(ReadNumber(c.text), c.value) << "'" << c.text << "'";
  }
}

TEST(ReadNumberTest, WholeNumbers) {
  // "&HFFFFFFFFF" reads as 0, yet is whole: digits past 32 bits still count towards its length.
  for (const char* text :
       {"153", " \t153 \n", "+12", "-5", ".5", "1.", "1.5E2", "15e-1", "2D2",
        "&H99", "&hc8", "&O231", "&231", "&HFFFFFFFFF"}) {
    EXPECT_TRUE(IsWholeNumber(text)) << "'" << text << "'";
  }
  for (const char* text :
       {"", " ", "abc", "99h", "12abc", "1 2", "1E", "5E+", "-", ".", "&", "&H",
        "&8", "&X1", "&H99h", "\r7", "7\r"}) {
    EXPECT_FALSE(IsWholeNumber(text)) << "'" << text << "'";
  }
}

}  // namespace
}  // namespace echoback
