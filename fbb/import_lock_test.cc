/*
 * Writes lock notes with LockNoteText and reads them back with ReadLockNote, without an append,
 * with one, and with a kept copy's name, then checks that malformed texts give no note.
 */
#include "fbb/import_lock.h"

#include <gtest/gtest.h>

namespace echoback::fbb {
namespace {

using adapter::Owner;

TEST(ImportLockTest, NotesOfTheAdaptersOwnAreKnownAndNothingElse) {
  const Owner run{4711, 98765, "0b9c-42ef"};
  std::optional<LockNote> taken = ReadLockNote(LockNoteText({run, {}}));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->owner.process, 4711);
  EXPECT_EQ(taken->owner.start, 98765u);
  EXPECT_EQ(taken->owner.boot, "0b9c-42ef");
  EXPECT_FALSE(taken->append);
  // The end needs more than 32 bits, so a narrower number in writer or reader would show here.
  std::optional<LockNote> appending =
      ReadLockNote(LockNoteText({run, LockNote::Append{12, 123456789012, ""}}));
  ASSERT_TRUE(appending && appending->append);
  EXPECT_EQ(appending->append->length, 12u);
  EXPECT_EQ(appending->append->end, 123456789012u);
  // The name holds a blank, so the reader must not end it there.
  std::optional<LockNote> answering = ReadLockNote(
      LockNoteText({run, LockNote::Append{12, 34, "20261223-1 Q1.in"}}));
  ASSERT_TRUE(answering && answering->append);
  EXPECT_EQ(answering->append->end, 34u);
  EXPECT_EQ(answering->append->answers, "20261223-1 Q1.in");
  // The host's own lock is empty; anything else is somebody else's.
  for (const char* note :
       {"", "\n", "echoback-fbb 12\n", "echoback-fbb 12 34\n",
        "echoback-fbb 12 34 ab", "echoback-fbb 12 34 ab 5\n",
        "echoback-fbb 12 34 ab 5 6 \n", "echoback-fbb 12 34 ab 6 5\n",
        "echoback-fbb 12 34 XY\n", "echoback-fbb x 34 ab\n",
        "echoback-fbb 12 34 ab 5 6x\n", "echoback-fbb 12 34 ab 5 6 a\nb\n",
        "fbb 12 34 ab\n"}) {
    // Among these are a missing line feed, a length without its end, and an end below its length
    // (6 5).
    EXPECT_FALSE(ReadLockNote(note)) << note;
  }
}

}  // namespace
}  // namespace echoback::fbb
