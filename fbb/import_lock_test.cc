#include "fbb/import_lock.h"

#include <gtest/gtest.h>

namespace echoback::fbb {
namespace {

TEST(ImportLockTest, NotesOfTheAdaptersOwnAreKnownAndNothingElse) {
  std::optional<LockOwner> owner = ReadLockNote(LockNote(4711, 123456789012));
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->process, 4711);
  EXPECT_EQ(owner->import_length, 123456789012u);
  // The host's own lock is empty; anything else is somebody else's.
  for (const char* note : {"", "\n", "echoback-fbb 12\n", "echoback-fbb 12 34",
                           "echoback-fbb  12 34\n", "echoback-fbb 12 34 \n",
                           "echoback-fbb x 34\n", "fbb 12 34\n"}) {
    EXPECT_FALSE(ReadLockNote(note)) << note;
  }
}

}  // namespace
}  // namespace echoback::fbb
