#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/failure_matchers.h"
#include "tests/support/temp_dir.h"
#include "text/run_failure.h"

namespace echoback {
namespace {

using testing::Exists;
using testing::FailureNumberOf;
using testing::ReadBytes;
using testing::ScopedTempDir;
using testing::WriteBytes;

class FilesTest : public ::testing::Test {
 protected:
  ~FilesTest() override {
    CloseAllFiles();
    try {
      SyncRunFiles();  // lets go of the kept files before the folder goes
    } catch (const RunFailure&) {
    }
  }

  static void AppendBlock(const std::string& name, std::string_view bytes) {
    Channel channel = OpenFile(name, FileMode::kAppend);
    WriteFileBytes(channel, bytes);
    CloseFile(channel);
  }

  // One block, written out at once.
  static void Append(const std::string& name, std::string_view bytes) {
    AppendBlock(name, bytes);
    SyncRunFiles();
  }

  ScopedTempDir dir_;
};

// A file-size limit for the test process: a write past it fails as on a full
// disk, SIGXFSZ ignored as the run ignores it.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*handler_)(int) = SIG_DFL;
};

TEST_F(FilesTest, OpenFailures) {
  std::filesystem::create_directory("ADIR");
  WriteBytes("THERE", "x");
  // Only regular files are read or written; opening one of these never
  // waits, and nothing reaches them.
  ASSERT_EQ(mkfifo("FIFO", 0644), 0);
  std::filesystem::create_symlink("/dev/zero", "ZERO");
  std::filesystem::create_symlink("/dev/null", "NULL");
  const struct {
    const char* name;
    std::function<void()> operation;
    int number;
  } cases[] = {
      {"missing file for reading",
       [] { OpenFile("MISSING.IN", FileMode::kInput); }, kFileNotFound},
      {"directory for reading", [] { OpenFile("ADIR", FileMode::kInput); },
       kPathFileAccessError},
      {"directory for writing", [] { OpenFile("ADIR", FileMode::kOutput); },
       kPathFileAccessError},
      {"directory for appending", [] { OpenFile("ADIR", FileMode::kAppend); },
       kPathFileAccessError},
      {"FIFO for reading", [] { OpenFile("FIFO", FileMode::kInput); },
       kPathFileAccessError},
      {"FIFO for writing", [] { OpenFile("FIFO", FileMode::kOutput); },
       kPathFileAccessError},
      {"FIFO for appending", [] { OpenFile("FIFO", FileMode::kAppend); },
       kPathFileAccessError},
      {"FIFO as a present input", [] { OpenInputIfPresent("FIFO"); },
       kPathFileAccessError},
      {"endless device for reading", [] { OpenFile("ZERO", FileMode::kInput); },
       kPathFileAccessError},
      {"null device for appending", [] { OpenFile("NULL", FileMode::kAppend); },
       kPathFileAccessError},
      {"null device for writing", [] { OpenFile("NULL", FileMode::kOutput); },
       kPathFileAccessError},
      {"directory part", [] { OpenFile("../THERE", FileMode::kInput); },
       kBadFileName},
      {"backslash", [] { OpenFile("A\\B", FileMode::kInput); }, kBadFileName},
      {"control byte", [] { OpenFile("A\tB", FileMode::kInput); },
       kBadFileName},
      {"plus", [] { OpenFile("A+B", FileMode::kOutput); }, kBadFileName},
      {"colon inside", [] { OpenFile("AB:C", FileMode::kOutput); },
       kBadFileName},
      {"drive letter", [] { OpenFile("C:AB", FileMode::kOutput); },
       kDeviceUnavailable},
      {"empty name", [] { OpenFile("", FileMode::kInput); }, kBadFileName},
      {"delete missing", [] { DeleteFile("MISSING"); }, kFileNotFound},
      {"delete directory", [] { DeleteFile("ADIR"); }, kPathFileAccessError},
      {"length of a closed channel", [] { FileLength(3); },
       kBadFileNameOrNumber},
  };
  for (const auto& c : cases) {
    EXPECT_FAILURE(c.number, c.operation()) << c.name;
  }
  for (const char* name : {"\"", "+", ",", ";", "<", "=", ">", "[", "]", "|"}) {
    EXPECT_FAILURE(kBadFileName,
                   OpenFile(std::string("X") + name, FileMode::kOutput))
        << name;
  }
}

TEST_F(FilesTest, FilesAlreadyOpen) {
  WriteBytes("F", "x");
  Channel reading = OpenFile("F", FileMode::kInput);
  EXPECT_NE(OpenFile("F", FileMode::kInput), reading) << "two readers are fine";
  EXPECT_FAILURE(kFileAlreadyOpen, OpenFile("F", FileMode::kAppend));
  EXPECT_FAILURE(kFileAlreadyOpen, OpenFile("F", FileMode::kOutput));
  EXPECT_FAILURE(kFileAlreadyOpen, DeleteFile("F"));
  CloseAllFiles();
  OpenFile("F", FileMode::kAppend);
  EXPECT_FAILURE(kFileAlreadyOpen, OpenFile("F", FileMode::kInput));
}

TEST_F(FilesTest, TooManyFiles) {
  WriteBytes("F", "x");
  int failure = 0;
  for (int i = 0; i < 100 && failure == 0; ++i) {
    failure = FailureNumberOf([] { OpenFile("F", FileMode::kInput); });
  }
  EXPECT_EQ(failure, kTooManyFiles);
}

TEST_F(FilesTest, AppendStartsAtTheFirstCtrlZOfTheTail) {
  const struct {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"no Ctrl-Z", "old\r\n", "old\r\nNEW"},
      {"Ctrl-Z at the end", "old\r\n\x1a", "old\r\nNEW"},
      {"first of two Ctrl-Z, tail dropped",
       "old\x1a"
       "ab\x1a"
       "cd",
       "oldNEW"},
      {"Ctrl-Z before the last 128 bytes is data",
       "a\x1a" + std::string(128, 'b'),
       "a\x1a" + std::string(128, 'b') + "NEW"},
      {"Ctrl-Z exactly 128 bytes from the end", "a\x1a" + std::string(127, 'b'),
       "aNEW"},
      {"missing file is created", "", "NEW"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove("R");
    if (!c.before.empty()) WriteBytes("R", c.before);
    Append("R", "NEW");
    EXPECT_EQ(ReadBytes("R"), c.after) << c.name;
  }
}

TEST_F(FilesTest, UnfinishedOutputNeverReachesTheFile) {
  WriteBytes("KEPT",
             "old\x1a"
             "tail");
  Channel kept = OpenFile("KEPT", FileMode::kAppend);
  WriteFileBytes(kept, "half a block");
  Channel fresh = OpenFile("FRESH", FileMode::kAppend);
  WriteFileBytes(fresh, "half a block");
  CloseAllFiles();
  EXPECT_EQ(ReadBytes("KEPT"),
            "old\x1a"
            "tail");
  EXPECT_FALSE(Exists("FRESH"));
}

TEST_F(FilesTest, FailedWriteRollsTheFileBack) {
  WriteBytes("OLD",
             "old\x1a"
             "tail");
  FileSizeLimit limit(16);
  const std::string block(40, 'x');
  EXPECT_FAILURE(kDiskFull, Append("NEW", block));
  EXPECT_FALSE(Exists("NEW"));
  EXPECT_FAILURE(kDiskFull, Append("OLD", block));
  EXPECT_EQ(ReadBytes("OLD"),
            "old\x1a"
            "tail");
  EXPECT_FAILURE(kDiskFull, {
    Channel c = OpenFile("OLD", FileMode::kOutput);
    WriteFileBytes(c, block);
    CloseFile(c);
  });
}

// Finished blocks wait in memory and reach the file together when it is
// read or synced; the Ctrl-Z tail is looked at once, when the run first
// opens the file, so a later block never cuts off the run's own.
TEST_F(FilesTest, BlocksWaitAndReachTheFileTogether) {
  // The earlier Ctrl-Z lies outside the last 128 bytes; a window looked at
  // again behind the short first block would reach it.
  const std::string earlier =
      std::string(50, 'e') + "\x1a" + std::string(100, 'e');
  WriteBytes("R", earlier + "\x1a" + std::string(99, 't'));
  AppendBlock("R", "one\r\n");
  AppendBlock("R", "two\r\n");
  EXPECT_EQ(ReadBytes("R").size(), 251u) << "nothing written yet";
  Channel read_back = OpenFile("R", FileMode::kInput);
  EXPECT_EQ(PeekFileBytes(read_back), earlier + "one\r\ntwo\r\n");
  CloseFile(read_back);
  Append("R", "three\r\n");
  EXPECT_EQ(ReadBytes("R"), earlier + "one\r\ntwo\r\nthree\r\n");
}

// A file the run keeps open that loses its name meanwhile keeps the blocks
// written to it; the later ones go to the file the name names then, created
// when there is none: they never go to a file under another name, or to
// none.
TEST_F(FilesTest, KeptFileThatLosesItsNameLeavesTheLaterBlocksToTheName) {
  const struct {
    const char* name;
    void (*change)();
    std::string at_name;
  } cases[] = {
      {"removed", [] { std::filesystem::remove("R"); }, "three\r\n"},
      {"moved away", [] { std::filesystem::rename("R", "TAKEN"); },
       "three\r\n"},
      {"linked elsewhere, then unlinked",
       [] {
         std::filesystem::create_hard_link("R", "TAKEN");
         std::filesystem::remove("R");
       },
       "three\r\n"},
      {"another file put in its place",
       [] {
         std::filesystem::rename("R", "TAKEN");
         WriteBytes("R", "new\r\n\x1astale");
       },
       "new\r\nthree\r\n"},
  };
  for (const auto& c : cases) {
    for (bool created : {true, false}) {
      SCOPED_TRACE(std::string(c.name) +
                   (created ? ", a file the run created" : ", an old file"));
      for (const char* name : {"R", "TAKEN"}) std::filesystem::remove(name);
      if (!created) WriteBytes("R", "");
      AppendBlock("R", "one\r\n");
      AppendBlock("R", "two\r\n");
      WriteFinishedBlocks();
      AppendBlock("R", "three\r\n");
      c.change();
      SyncRunFiles();
      EXPECT_EQ(ReadBytes("R"), c.at_name);
      if (Exists("TAKEN")) {
        EXPECT_EQ(ReadBytes("TAKEN"), "one\r\ntwo\r\n");
      }
    }
  }
}

// A kept file that another process rewrites meanwhile gets the run's later
// blocks at its new end, its Ctrl-Z tail cut as at the first opening: no
// hole of NUL bytes behind an end that moved, for an appended file and for
// one the run replaced.
TEST_F(FilesTest, KeptFileRewrittenByAnotherGetsTheBlocksAtItsEnd) {
  for (FileMode first : {FileMode::kAppend, FileMode::kOutput}) {
    SCOPED_TRACE(first == FileMode::kAppend ? "appended" : "replaced");
    WriteBytes("R", "earlier\r\n");
    Channel channel = OpenFile("R", first);
    WriteFileBytes(channel, std::string(200, 'h') + "\r\n");
    CloseFile(channel);
    WriteFinishedBlocks();
    AppendBlock("R", "entry\r\n");
    WriteBytes("R",
               "OLD\x1a"
               "tail");
    SyncRunFiles();
    EXPECT_EQ(ReadBytes("R"), "OLDentry\r\n");
  }
}

// A file found missing is created when its first block is written out; one
// that another has created meanwhile gets its Ctrl-Z tail cut first.
TEST_F(FilesTest, FileCreatedMeanwhileHasItsTailCut) {
  AppendBlock("R", "one\r\n");
  WriteBytes("R", "old\r\n\x1astale");
  SyncRunFiles();
  EXPECT_EQ(ReadBytes("R"), "old\r\none\r\n");
}

TEST_F(FilesTest, NamesMatchWithoutRegardToCase) {
  WriteBytes("msg01.in", "lower\r\n");
  std::filesystem::create_directory("echoback.cfg");
  EXPECT_TRUE(FileExists("MSG01.IN"));
  EXPECT_FALSE(FileExists("ECHOBACK.CFG")) << "a directory never counts";
  Channel channel = OpenFile("MSG01.IN", FileMode::kInput);
  EXPECT_EQ(PeekFileBytes(channel), "lower\r\n");
  CloseFile(channel);
  Append("MSG01.IN", "more");
  EXPECT_EQ(ReadBytes("msg01.in"), "lower\r\nmore");
  Append("NEW.OUT", "x");
  EXPECT_TRUE(Exists("NEW.OUT")) << "new files get the name as given";
  EXPECT_FAILURE(kFileNotFound, DeleteFile("MSG01.IN"))
      << "a deletion takes the name a channel found, never another case";
  Channel found = OpenFile("MSG01.IN", FileMode::kInput);
  std::string name = ChannelName(found);
  CloseFile(found);
  EXPECT_EQ(name, "msg01.in");
  DeleteFile(name);
  EXPECT_FALSE(Exists("msg01.in"));
}

// A file set aside is the one read while its name still names it; one that
// another has replaced or moved away since is not read: the name is opened
// anew, as the run deletes by that name. Writing to the name or deleting it
// lets the file go.
TEST_F(FilesTest, FileSetAsideIsReadWhileItKeepsItsName) {
  WriteBytes("MSG01.IN", "first\r\n");
  SetAside(OpenFile("MSG01.IN", FileMode::kInput));
  std::filesystem::rename("MSG01.IN", "MOVED");
  std::filesystem::rename("MOVED", "MSG01.IN");
  Channel channel = OpenFile("MSG01.IN", FileMode::kInput);
  EXPECT_EQ(PeekFileBytes(channel), "first\r\n");
  CloseFile(channel);

  SetAside(OpenFile("MSG01.IN", FileMode::kInput));
  WriteBytes("OTHER", "second\r\n");
  std::filesystem::rename("OTHER", "MSG01.IN");
  channel = OpenFile("MSG01.IN", FileMode::kInput);
  EXPECT_EQ(PeekFileBytes(channel), "second\r\n");
  CloseFile(channel);

  SetAside(OpenFile("MSG01.IN", FileMode::kInput));
  std::filesystem::rename("MSG01.IN", "MOVED");
  EXPECT_FAILURE(kFileNotFound, OpenFile("MSG01.IN", FileMode::kInput));
  std::filesystem::rename("MOVED", "MSG01.IN");

  SetAside(OpenFile("MSG01.IN", FileMode::kInput));
  DeleteFile("MSG01.IN");
  WriteBytes("MSG01.IN", "third\r\n");
  channel = OpenFile("MSG01.IN", FileMode::kInput);
  EXPECT_EQ(PeekFileBytes(channel), "third\r\n");
  CloseFile(channel);
}

// A file the run read is deleted only while its name still names it: one
// another put in its place since is kept, and the deletion fails as for a
// file that is gone. The name the file is deleted under is left to no one.
TEST_F(FilesTest, OnlyTheFileReadIsDeleted) {
  WriteBytes("MSG01.IN", "read\r\n");
  CloseFile(OpenFile("MSG01.IN", FileMode::kInput));
  WriteBytes("NEW", "came later\r\n");
  std::filesystem::rename("NEW", "MSG01.IN");
  EXPECT_FAILURE(kFileNotFound, DeleteFile("MSG01.IN"));
  EXPECT_EQ(ReadBytes("MSG01.IN"), "came later\r\n");

  CloseFile(OpenFile("MSG01.IN", FileMode::kInput));
  DeleteFile("MSG01.IN");
  EXPECT_FALSE(Exists("MSG01.IN"));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}

TEST_F(FilesTest, ExistenceAndLength) {
  WriteBytes("F", std::string(59, 'x'));
  std::filesystem::create_directory("D");
  EXPECT_TRUE(FileExists("F"));
  EXPECT_FALSE(FileExists("D"));
  EXPECT_FALSE(FileExists("NONE"));
  EXPECT_FALSE(FileExists("BAD+NAME"));
  Channel channel = OpenFile("F", FileMode::kInput);
  EXPECT_EQ(FileLength(channel), 59u);
  CloseFile(channel);
  CloseFile(channel);  // closing what is not open does nothing
  SyncRunFiles();
}

}  // namespace
}  // namespace echoback
