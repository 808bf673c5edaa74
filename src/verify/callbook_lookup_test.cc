/*
 * Checks which id a text gives: halves round to the even neighbour, so 152.5 gives 152 and 153.5
 * gives 154, while 255.5 becomes 256, no longer fits a byte and falls to 99h.
 */
#include "verify/callbook_lookup.h"

#include <gtest/gtest.h>

namespace echoback {
namespace {

TEST(CallbookIdTest, FromSamapi) {
  const struct {
    const char* text;
    int id;
  } cases[] = {
      {"", 0x99},      {"200", 200},   {"&HC8", 200},    {"5", 5},
      {"0", 0x99},     {"-3", 0x99},   {"&H8000", 0x99}, {"junk", 0x99},
      {"152.5", 152},  {"153.5", 154}, {"4.4", 4},       {"255", 255},
      {"255.5", 0x99}, {"256", 0x99},  {"1E9", 0x99},    {"0.4", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CallbookIdFrom(c.text), c.id) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace echoback
