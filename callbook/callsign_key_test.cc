/*
 * Checks PackCallsign from outside: which callsigns it takes, and that its keys rise strictly
 * through a list written in key order. Exact differences at chosen points then show that the
 * ranges of neighbouring lengths meet without a gap.
 */
#include "callbook/callsign_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace echoback::callbook {
namespace {

TEST(CallsignKeyTest, PacksOnlyShortCallsignsOfItsAlphabet) {
  for (const char* callsign : {"Q", "Q1ABC", "Q1ABC/P", "Q1ABC-15", "9",
                               "ZZZZZZZZZZZZ", "------------"}) {
    EXPECT_TRUE(PackCallsign(callsign)) << callsign;
  }
  // Each breaks one rule: empty, lower case, a byte outside the alphabet, or 13 bytes where 12 is
  // the limit.
  for (const char* callsign : {"", "q1abc", "Q1ABC.P", "Q1 ABC", "Q1\xC3\x84",
                               "Q1ABCDEFGHIJK", "Q1ABC#"}) {
    EXPECT_FALSE(PackCallsign(callsign)) << callsign;
  }
}

// Every length has its own range: no two callsigns share a key, shorter
// ones come first, and within a length the keys keep the order of the
// alphabet, digits before letters before '/' and '-', so that neighbours in
// that order lie one apart.
TEST(CallsignKeyTest, KeysAreDistinctAndOrderedByLengthThenBytes) {
  // This is not ASCII order, in which '-' and '/' come before the digits; a new entry must go
  // where its digit values put it. At a change of length, "--" has key 38 + 37 * 38 + 37 = 1481
  // and "000" has 38 + 1444 = 1482.
  std::vector<std::string> ordered = {"0",
                                      "9",
                                      "A",
                                      "Z",
                                      "/",
                                      "-",
                                      "00",
                                      "0-",
                                      "Q1",
                                      "--",
                                      "000",
                                      "Q1A",
                                      "Q1ABC",
                                      "Q1ABD",
                                      "Q1AB-",
                                      "KA1ABC",
                                      "KA1ABD",
                                      "------",
                                      "0000000",
                                      "Q1ABCDEFGHI",
                                      "-----------",
                                      "000000000000",
                                      "Q1ABCDEFGHIJ",
                                      "------------"};
  std::vector<std::uint64_t> keys;
  for (const std::string& callsign : ordered) {
    // The optional is read unchecked, so every entry of the list must pack.
    keys.push_back(*PackCallsign(callsign));
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // Sorted order alone would let equal keys pass; in a sorted list equal keys are neighbours, so
  // this rules them out.
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
  EXPECT_EQ(*PackCallsign("0"), 0u);
  EXPECT_EQ(*PackCallsign("00") - *PackCallsign("-"), 1u);
  EXPECT_EQ(*PackCallsign("Q1ABD") - *PackCallsign("Q1ABC"), 1u);
  // '-' is the highest digit, 37, so the next key carries into the place before it: B becomes C
  // and the last place returns to 0.
  EXPECT_EQ(*PackCallsign("Q1AC0") - *PackCallsign("Q1AB-"), 1u);
}

}  // namespace
}  // namespace echoback::callbook
