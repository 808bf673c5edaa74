/*
 * Drives the record through real files in a temporary folder: names go in with RecordAnswered and
 * are checked with IsAnswered or as the file's raw bytes.
 */
#include "adapter/answered.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace echoback::adapter {
namespace {

using echoback::testing::ReadBytes;
using echoback::testing::ScopedTempDir;
using echoback::testing::WriteBytes;

TEST(AnsweredTest, ANameIsAnsweredWholeAndOnlyOnceRecorded) {
  ScopedTempDir dir;
  AnsweredRecord record{(dir.path() / "answered").string(),
                        dir.path().string()};
  // No record file exists yet: that counts as an empty record, not as a Failure.
  EXPECT_FALSE(IsAnswered(record, "a.in"));
  RecordAnswered(record, "a.in");
  RecordAnswered(record, "b c.in");
  EXPECT_TRUE(IsAnswered(record, "a.in"));
  EXPECT_TRUE(IsAnswered(record, "b c.in"));
  // A name must match a whole line: "a" is sought as "\na\n", which "\na.in\nb c.in\n" does not
  // hold.
  for (const char* other : {"a", ".in", "b", "c.in", ""}) {
    EXPECT_FALSE(IsAnswered(record, other)) << other;
  }
  EXPECT_EQ(ReadBytes(record.path), "a.in\nb c.in\n");
}

// Past kPruneSize only the names whose copies are still there stay.
TEST(AnsweredTest, ABigRecordKeepsOnlyTheNamesOfCopiesThatAreThere) {
  ScopedTempDir dir;
  std::filesystem::create_directory(dir.path() / "held");
  AnsweredRecord record{(dir.path() / "answered").string(),
                        (dir.path() / "held").string()};
  WriteBytes(dir.path() / "held" / "still-there.in", "x");
  std::string names = "still-there.in\n";
  while (names.size() <= kPruneSize) names += "gone-long-ago-Q1SEND.in\n";
  WriteBytes(record.path, names);
  RecordAnswered(record, "new.in");
  // new.in is dropped as well, having no copy in held. The record is then 15 bytes, far below the
  // limit, so next.in stays without a copy.
  EXPECT_EQ(ReadBytes(record.path), "still-there.in\n");
  RecordAnswered(record, "next.in");
  EXPECT_EQ(ReadBytes(record.path), "still-there.in\nnext.in\n");
}

}  // namespace
}  // namespace echoback::adapter
