/*
 * Tests the name rules without touching a directory: which names are refused and with which error
 * number, how letter case is compared, and which listing entry is chosen. The choice is checked
 * together with the entries offered to the callback, so a needless or misordered query fails too.
 */
#include "platform/file_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/failure_matchers.h"
#include "text/run_failure.h"

namespace echoback {
namespace {

TEST(FileNamesTest, CheckNameRefusesWhatTheMailboxCannotName) {
  for (const char* name : {"MSG01.IN", "x", "ECHOBACK.CFG", "A B",
                           "\x7f\x80\xff", "~$!#%&'()-@^_`{}"}) {
    EXPECT_NO_THROW(CheckName(name)) << name;
  }
  // The names are std::string so that "A\0B", built with length 3, keeps its zero byte; as a C
  // string it would end after "A", an acceptable name.
  const struct {
    std::string name;
    int number;
  } refused[] = {
      {"", kBadFileName},
      {"C:MSG01", kDeviceUnavailable},
      {"z:", kDeviceUnavailable},
      {"1:X", kBadFileName},  // no drive: a colon inside
      {":X", kBadFileName},
      {"AB:", kBadFileName},
      {"SUB/MSG01", kBadFileName},
      {"..\\MSG01", kBadFileName},
      {"ECHOBACK+DELETE", kBadFileName},
      {std::string("A\0B", 3), kBadFileName},
      {"A\x1f", kBadFileName},
  };
  for (const auto& c : refused) {
    EXPECT_FAILURE(c.number, CheckName(c.name)) << c.name;
  }
  // Two letters go in front so that the colon lands at index 2, where it is a forbidden byte and
  // not part of a drive letter.
  for (char c : std::string("\"+,;<=>[]|:/\\")) {
    EXPECT_FAILURE(kBadFileName, CheckName(std::string("AB") + c)) << c;
  }
}

TEST(FileNamesTest, LetterCaseIsThatOfAToZAlone) {
  EXPECT_TRUE(EqualIgnoringCase("msg01.in", "MSG01.IN"));
  EXPECT_TRUE(EqualIgnoringCase("", ""));
  EXPECT_FALSE(EqualIgnoringCase("MSG01.IN", "MSG01.IN "));
  EXPECT_FALSE(EqualIgnoringCase("MSG01", "MSG0"));
  // These bytes differ only by 0x20, as "A" and "a" do, so folding by that bit alone would wrongly
  // match them; the two pairs below differ the same way.
  EXPECT_FALSE(EqualIgnoringCase("\xe9", "\xc9")) << "no Latin-1 folding";
  EXPECT_FALSE(EqualIgnoringCase("[", "{")) << "only letters fold";
  EXPECT_FALSE(EqualIgnoringCase("@", "`"));
}

// Which entry a name stands for, and which entries the caller is asked to
// look at on the way.
TEST(FileNamesTest, ChooseNamePrefersTheExactNameThenTheFirstUsableMatch) {
  // Capitals sort before small letters, so "Msg01.in" comes before "mSG01.IN", which comes before
  // "msg01.in", whatever the order of the listing.
  const struct {
    const char* label;
    std::vector<std::string> names;
    std::vector<std::string> unusable;
    std::string chosen;
    std::vector<std::string> asked;
  } cases[] = {
      {"exact name among case matches",
       {"msg01.in", "MSG01.IN", "Msg01.In"},
       {},
       "MSG01.IN",
       {}},
      {"exact name of any kind", {"MSG01.IN"}, {"MSG01.IN"}, "MSG01.IN", {}},
      {"one case match",
       {"ECHOBACK.CFG", "msg01.in"},
       {},
       "msg01.in",
       {"msg01.in"}},
      {"first in byte order",
       {"msg01.in", "Msg01.in", "mSG01.IN"},
       {},
       "Msg01.in",
       {"Msg01.in"}},
      {"an unusable one passed over",
       {"msg01.in", "Msg01.in", "mSG01.IN"},
       {"Msg01.in", "mSG01.IN"},
       "msg01.in",
       {"Msg01.in", "mSG01.IN", "msg01.in"}},
      {"none usable",
       {"msg01.in", "Msg01.in"},
       {"msg01.in", "Msg01.in"},
       "",
       {"Msg01.in", "msg01.in"}},
      {"no match", {"MSG02.IN", "MSG01.INX", "MSG01.I"}, {}, "", {}},
      {"empty listing", {}, {}, "", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    // Records each entry before judging it, so refused entries show up in the order as well.
    auto usable = [&](const std::string& entry) {
      asked.push_back(entry);
      for (const std::string& u : c.unusable) {
        if (u == entry) return false;
      }
      return true;
    };
    EXPECT_EQ(ChooseName(c.names, "MSG01.IN", usable), c.chosen) << c.label;
    // An exact match must leave this empty: it is returned during the scan, before the callback is
    // consulted.
    EXPECT_EQ(asked, c.asked) << c.label;
  }
}

}  // namespace
}  // namespace echoback
