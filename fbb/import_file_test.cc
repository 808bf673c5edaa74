/*
 * Runs AppendToImport under a real ImportLock in a temporary folder, then looks at the import
 * file, the lock file and the record of answered copies. Locks left by others are staged by
 * writing mail.lck by hand, either empty or with a LockNoteText. The ImportLock constructor deals
 * with such a lock before the append starts, so the expected contents show its repair first and
 * the new message after it. The wait is zero where a lock must be taken at once, short where a
 * failure is due, and long where a thread releases the lock.
 */
#include "fbb/import_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "adapter/failure.h"
#include "adapter/owner.h"
#include "tests/support/temp_dir.h"

namespace echoback::fbb {
namespace {

using adapter::AnsweredRecord;
using adapter::Failure;
using adapter::IsAnswered;
using adapter::Owner;
using adapter::OwnRun;
using adapter::TryLockFile;

using echoback::testing::Exists;
using echoback::testing::ReadBytes;
using echoback::testing::ScopedTempDir;
using echoback::testing::WriteBytes;
using std::chrono::milliseconds;

constexpr char kReply[] = "SP Q1SEND < Q9BRD\r\nt\r\nbody\r\n/EX\r\n";

class ImportFileTest : public ::testing::Test {
 protected:
  std::string In(const char* name) { return (dir_.path() / name).string(); }
  // The lock lives only for this call and is released on return or on a throw, so a test can check
  // for mail.lck straight afterwards.
  void Append(std::string_view bytes, milliseconds wait = milliseconds(2000),
              const std::string& answers = "") {
    ImportLock lock(In("mail.lck"), In("mail.in"), In("adapter.lock"),
                    answered_, wait);
    AppendToImport(lock, In("mail.in"), bytes, answered_, answers);
  }
  // Must stay ahead of `answered_`, whose initializer already uses this folder; members are
  // initialized in order of declaration.
  ScopedTempDir dir_;
  AnsweredRecord answered_{In("answered"), dir_.path().string()};
};

TEST_F(ImportFileTest, CreatesOrAppendsStartingOnALineOfItsOwn) {
  Append(kReply);
  EXPECT_EQ(ReadBytes(In("mail.in")), kReply);
  EXPECT_FALSE(Exists(In("mail.lck")));
  // The second value is what must be added to finish the line: nothing after "\n", "\n" after a
  // lone "\r", and "\r\n" after other bytes.
  for (auto [before, between] : {std::pair{"/EX\n", ""},
                                 {"/EX\r\n", ""},
                                 {"/EX", "\r\n"},
                                 {"/EX\r", "\n"}}) {
    WriteBytes(In("mail.in"), before);
    Append(kReply);
    EXPECT_EQ(ReadBytes(In("mail.in")), std::string(before) + between + kReply);
  }
}

TEST_F(ImportFileTest, AHeldLockIsWaitedForThenAFailureWithTheFileAsItWas) {
  WriteBytes(In("mail.in"), "earlier\r\n/EX\r\n");
  // An empty lock carries no note naming its run, and it is too fresh to count as stale, so
  // waiting is all that is left.
  WriteBytes(In("mail.lck"), "");
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(Append(kReply, milliseconds(300)), Failure);
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(300));
  EXPECT_EQ(ReadBytes(In("mail.in")), "earlier\r\n/EX\r\n");
  // A constructor that throws gets no destructor call, and the destructor is what removes the lock
  // file.
  EXPECT_TRUE(Exists(In("mail.lck"))) << "another's lock was removed";
}

TEST_F(ImportFileTest, ALockReleasedDuringTheWaitIsTaken) {
  WriteBytes(In("mail.lck"), "");
  std::thread holder([this] {
    std::this_thread::sleep_for(milliseconds(200));
    std::filesystem::remove(In("mail.lck"));
  });
  // The long wait is only an upper bound: the lock is tried again every 50 ms, so this ends soon
  // after the file goes.
  Append(kReply, milliseconds(20000));
  holder.join();
  EXPECT_EQ(ReadBytes(In("mail.in")), kReply);
  EXPECT_FALSE(Exists(In("mail.lck")));
}

TEST_F(ImportFileTest, ALockOlderThanAnHourIsTakenAsLeftBehind) {
  WriteBytes(In("mail.lck"), "");
  std::filesystem::last_write_time(
      In("mail.lck"),
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
  // A zero wait is enough because the age is judged before the deadline is looked at.
  Append(kReply, milliseconds(0));
  EXPECT_EQ(ReadBytes(In("mail.in")), kReply);
  EXPECT_FALSE(Exists(In("mail.lck")));
}

// Gives an owner whose process has ended. The child exits at once and waitpid reaps it, since an
// unreaped child would still hold its process id. Boot and start time stay those of this run, so
// only the id marks it as gone.
Owner GoneRun() {
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  Owner owner = OwnRun();
  owner.process = gone;
  return owner;
}

// A run killed while it appended: what it left unfinished is cut off, a
// complete append kept; its lock goes at once.
TEST_F(ImportFileTest, ALockOfAGoneRunIsTakenAndOnlyAnUnfinishedAppendCut) {
  const std::string earlier = "SP Q9OP < Q9BRD\r\nearlier\r\n/EX\r\n";
  const std::string killed = "SP Q1SEND < Q9BRD\r\nkilled\r\n/EX\r\n";
  struct Case {
    const char* name;
    std::string left;
    std::optional<LockNote::Append> append;
    std::string kept;
  };
  // The file's size is compared with the noted end. Half written, it holds 10 bytes of the append
  // and falls short of the end, so it is cut back to the noted length; written whole, its size
  // equals the end and nothing is cut.
  const Case cases[] = {
      {"taken, nothing written yet", earlier, std::nullopt, earlier},
      {"half written", earlier + killed.substr(0, 10),
       LockNote::Append{earlier.size(), earlier.size() + killed.size(), ""},
       earlier},
      {"written whole", earlier + killed,
       LockNote::Append{earlier.size(), earlier.size() + killed.size(), ""},
       earlier + killed},
  };
  for (const Case& c : cases) {
    WriteBytes(In("mail.in"), c.left);
    WriteBytes(In("mail.lck"), LockNoteText({GoneRun(), c.append}));
    Append(kReply, milliseconds(0));
    EXPECT_EQ(ReadBytes(In("mail.in")), c.kept + kReply) << c.name;
    EXPECT_FALSE(Exists(In("mail.lck"))) << c.name;
  }
}

// A gone run whose answer of a kept copy is whole in the file had only the
// record left to write: the takeover writes it. One cut short answered
// nothing.
TEST_F(ImportFileTest, ATakeoverRecordsTheCopyOfAWholeAppendOnly) {
  const std::string earlier = "SP Q9OP < Q9BRD\r\nearlier\r\n/EX\r\n";
  for (auto [whole, copy] : {std::pair{true, "20261223-171700-Q1SEND.in"},
                             {false, "20261223-171701-Q1SEND.in"}}) {
    // Nine bytes leave just "SP Q1SEND", well short of the end noted in the lock.
    WriteBytes(In("mail.in"),
               earlier + std::string(kReply).substr(
                             0, whole ? std::string(kReply).size() : 9));
    WriteBytes(
        In("mail.lck"),
        LockNoteText({GoneRun(),
                      LockNote::Append{
                          earlier.size(),
                          earlier.size() + std::string(kReply).size(), copy}}));
    // With no messages to add, this call serves only to run the takeover in the ImportLock
    // constructor.
    Append("", milliseconds(0));
    EXPECT_EQ(IsAnswered(answered_, copy), whole) << copy;
  }
  EXPECT_EQ(ReadBytes(In("answered")), "20261223-171700-Q1SEND.in\n");
}

TEST_F(ImportFileTest, AnAnswerCountsOnlyWithItsRecord) {
  const std::string earlier = "SP Q9OP < Q9BRD\r\nearlier\r\n/EX\r\n";
  WriteBytes(In("mail.in"), earlier);
  Append(kReply, milliseconds(2000), "a.in");
  EXPECT_TRUE(IsAnswered(answered_, "a.in"));
  // The full name has to match; the beginning of a recorded name is not enough.
  EXPECT_FALSE(IsAnswered(answered_, "a"));
  // The record cannot be written: the answer goes again.
  std::filesystem::remove(In("answered"));
  // A folder in the record's place makes RecordAnswered fail after the answer has been written and
  // synced, so AppendToImport has to cut the file back.
  std::filesystem::create_directory(In("answered"));
  EXPECT_THROW(Append(kReply, milliseconds(2000), "b.in"), Failure);
  EXPECT_EQ(ReadBytes(In("mail.in")), earlier + kReply);
  EXPECT_FALSE(Exists(In("mail.lck")));
}

TEST_F(ImportFileTest, ARunOfAnotherBootOrStartTimeIsGoneThoughItsIdLives) {
  // Both owners keep this process's living id; a different boot or a different start time is
  // enough by itself to make the run count as gone.
  Owner rebooted = OwnRun();
  rebooted.boot = "0123-4567";
  Owner reused = OwnRun();
  reused.start += 1;
  for (const Owner& owner : {rebooted, reused}) {
    // "earlier\r\n/EX\r\n" is 14 bytes and "half" makes it 18. That is below the noted end of 99,
    // so the file is cut to 14.
    WriteBytes(In("mail.in"), "earlier\r\n/EX\r\nhalf");
    WriteBytes(In("mail.lck"),
               LockNoteText({owner, LockNote::Append{14, 99, ""}}));
    Append(kReply, milliseconds(0));
    EXPECT_EQ(ReadBytes(In("mail.in")),
              std::string("earlier\r\n/EX\r\n") + kReply);
  }
}

TEST_F(ImportFileTest, ALockOfARunningAdapterIsWaitedFor) {
  WriteBytes(In("mail.in"), "earlier\r\n/EX\r\n");
  // The note names this very process, which is plainly alive, so its lock is not taken over.
  WriteBytes(In("mail.lck"), LockNoteText({OwnRun(), std::nullopt}));
  EXPECT_THROW(Append(kReply, milliseconds(100)), Failure);
  EXPECT_EQ(ReadBytes(In("mail.in")), "earlier\r\n/EX\r\n");
  EXPECT_TRUE(Exists(In("mail.lck")));
}

// Another run holds the adapters' lock: even a lock left behind is not
// looked at until it is free.
TEST_F(ImportFileTest, AnotherRunsAdapterLockIsWaitedForFirst) {
  WriteBytes(In("mail.in"), "earlier\r\n/EX\r\nhalf");
  WriteBytes(In("mail.lck"),
             LockNoteText({GoneRun(), LockNote::Append{14, 99, ""}}));
  std::optional<UniqueFd> other = TryLockFile(In("adapter.lock"));
  ASSERT_TRUE(other);
  EXPECT_THROW(Append(kReply, milliseconds(200)), Failure);
  EXPECT_EQ(ReadBytes(In("mail.in")), "earlier\r\n/EX\r\nhalf");
  EXPECT_TRUE(Exists(In("mail.lck")));
  std::thread release([&other] {
    std::this_thread::sleep_for(milliseconds(200));
    other.reset();
  });
  // Once the other lock is free, the constructor gets to mail.lck, finds its run gone and cuts
  // "half" off before the reply is appended.
  Append(kReply, milliseconds(20000));
  release.join();
  EXPECT_EQ(ReadBytes(In("mail.in")),
            std::string("earlier\r\n/EX\r\n") + kReply);
}

TEST_F(ImportFileTest, AFailedWriteIsCutBackAndTheLockRemoved) {
  const std::string earlier = "SP Q9OP < Q9BRD\r\nearlier\r\n/EX\r\n";
  WriteBytes(In("mail.in"), earlier);
  // A file-size limit a few bytes past the file: the write starts and
  // fails part way. In a child, so that the limit stays there.
  auto append_over_limit = [&] {
    // By default SIGXFSZ ends the process; ignored, it lets the write return an error that can
    // become a Failure.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = earlier.size() + 5;
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      Append(kReply);
    } catch (const Failure&) {
      // Append has unwound by now, so the lock's destructor has already run. Exit code 0 means the
      // file is unchanged and the lock gone, 1 that something was left, and 2 that no Failure
      // came.
      bool whole = ReadBytes(In("mail.in")) == earlier;
      std::exit(whole && !Exists(In("mail.lck")) ? 0 : 1);
    }
    std::exit(2);
  };
  EXPECT_EXIT(append_over_limit(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ImportFileTest, AnImportFileThatCannotBeWrittenLeavesNoLock) {
  // A folder cannot be opened for writing, so the failure comes before anything is appended and
  // the lock's destructor does the cleaning up.
  std::filesystem::create_directory(In("mail.in"));
  EXPECT_THROW(Append(kReply), Failure);
  EXPECT_FALSE(Exists(In("mail.lck")));
}

}  // namespace
}  // namespace echoback::fbb
