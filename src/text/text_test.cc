/*
 * Pins down the text functions with tables of calls and expected results, of searches and
 * positions, and of calls that must end in a run failure. Loops run the rows and name the one that
 * fails. Positions count from 1, which leaves 0 free to mean not found. Lengths past the end of a
 * text are cut, while negative ones fail.
 */
#include "text/text.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/failure_matchers.h"
#include "text/run_failure.h"

namespace echoback {
namespace {

struct TextCase {
  const char* name;
  // Held as a function so that the call runs inside the loop, where a mismatch is reported under
  // the row's name.
  std::function<Text()> operation;
  Text expected;
};

TEST(TextTest, Operations) {
  // Middle("ABCDE", 2, 3) takes B, C and D. The upper and lower rows put bytes that are no ASCII
  // letters, such as "{" just behind "z", beside real ones to show that they stay.
  const TextCase cases[] = {
      {"left within", [] { return Left("ABCDE", 2); }, "AB"},
      {"left past end", [] { return Left("ABC", 9); }, "ABC"},
      {"left zero", [] { return Left("ABC", 0); }, ""},
      {"right within", [] { return Right("ABCDE", 2); }, "DE"},
      {"right past end", [] { return Right("ABC", 9); }, "ABC"},
      {"middle", [] { return Middle("ABCDE", 2, 3); }, "BCD"},
      {"middle to end", [] { return Middle("ABCDE", 4); }, "DE"},
      {"middle past end", [] { return Middle("ABC", 4, 2); }, ""},
      {"trim leading", [] { return TrimLeadingBlanks("  \tA "); }, "\tA "},
      {"trim trailing", [] { return TrimTrailingBlanks(" A\t  "); }, " A\t"},
      {"trim all blanks", [] { return TrimTrailingBlanks("   "); }, ""},
      {"upper", [] { return UpperCase("az\xe4{AZ"); }, "AZ\xe4{AZ"},
      {"lower", [] { return LowerCase("AZ\xc4[az"); }, "az\xc4[az"},
      {"blanks", [] { return Blanks(3); }, "   "},
      {"repeat", [] { return Repeat(3, "-x"); }, "---"},
      {"number positive", [] { return NumberText(53); }, " 53"},
      {"number zero", [] { return NumberText(0); }, " 0"},
      {"number negative", [] { return NumberText(-7); }, "-7"},
      {"join",
       [] {
         return Join({"a", "", "bc"});
       },
       "abc"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(c.operation(), c.expected) << c.name;
  }
}

TEST(TextTest, Find) {
  struct {
    const char* haystack;
    const char* needle;
    // " @ " starts at the ninth byte of the first row. An empty needle is found at 1, but not in
    // an empty haystack.
    long expected;
  } cases[] = {
      {"From : A @ B", " @ ", 9},
      {"abc", "x", 0},
      {"", "", 0},
      {"", "a", 0},
      {"abc", "", 1},
      {"abab", "ab", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Find(c.haystack, c.needle), c.expected)
        << c.haystack << " / " << c.needle;
  }
}

TEST(TextTest, FailuresAreIllegalFunctionCall) {
  const Text longest(kMaxTextLength, 'x');
  const std::function<void()> cases[] = {
      [] { Left("abc", -1); },
      [] { Right("abc", -1); },
      [] { Middle("abc", 0, 1); },
      [] { Middle("abc", 1, -1); },
      [] { Blanks(-1); },
      [] { Repeat(static_cast<long>(kMaxTextLength) + 1, "x"); },
      [&] {
        Join({longest, "y"});
      },
  };
  int index = 0;
  for (const auto& operation : cases) {
    EXPECT_FAILURE(kIllegalFunctionCall, operation()) << "case " << index;
    ++index;
  }
  // The limit itself is still allowed; one byte more, as in the last row above, fails.
  EXPECT_EQ(Join({longest}).size(), kMaxTextLength);
}

}  // namespace
}  // namespace echoback
