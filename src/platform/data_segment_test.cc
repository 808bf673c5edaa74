/*
 * Checks placing, lookup, filling up and clearing in one sequence, with a clear at both ends
 * because the segment is shared by the whole process.
 */
#include "platform/data_segment.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/failure_matchers.h"
#include "text/run_failure.h"

namespace echoback {
namespace {

TEST(DataSegmentTest, BlocksFollowOneAnotherUntilTheSegmentIsFull) {
  ClearDataSegment();
  std::uint16_t first = PlaceInDataSegment("abc");
  std::uint16_t second = PlaceInDataSegment("de");
  EXPECT_NE(first, 0);
  EXPECT_EQ(second, first + 3);
  EXPECT_EQ(DataSegmentBlock(first), "abc");
  EXPECT_EQ(DataSegmentBlock(second), "de");
  EXPECT_EQ(DataSegmentBlock(first + 1), "");
  // With blocks at 100h and 103h this takes 65536 - 261 = 65275 bytes, exactly the rest, so one
  // more byte must fail.
  PlaceInDataSegment(std::string(65536 - (second + 2), 'f'));
  EXPECT_FAILURE(kOutOfMemory, PlaceInDataSegment("g"))
      << "a full segment took another block";
  ClearDataSegment();
  EXPECT_EQ(DataSegmentBlock(first), "");
  EXPECT_EQ(PlaceInDataSegment("h"), first);
  ClearDataSegment();
}

}  // namespace
}  // namespace echoback
