/*
 * Checks how unanswered requests are kept, using a fresh temporary folder for the tests that touch
 * files. KeepRequest and RecordAnswered work on the same set of folders, so a name can be taken
 * either by a file in the held folder or by an entry in the record. The log and the sysop's note
 * are compared as exact text, line ends included.
 */
#include "fbb/hold.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace echoback::fbb {
namespace {

using echoback::testing::ReadBytes;
using echoback::testing::ScopedTempDir;

TEST(HoldTest, KeepsTheRequestByteForByteUnderAFreeName) {
  ScopedTempDir dir;
  HoldFolders folders = HoldFoldersIn(dir.path().string());
  const std::string request = "SP ECHO < Q1SEND\nt\nR:x\r\n\n/EX\n";
  std::string first =
      KeepRequest(folders, request, "Q1SEND", "20261223-1", "7");
  std::string second = KeepRequest(folders, "2", "Q1SEND", "20261223-1", "7");
  // The dots, slashes and line end drop out, leaving "Q1x", so a sender's text cannot lead the
  // path out of the held folder.
  std::string odd = KeepRequest(folders, "3", "../Q1/x\n", "20261223-1", "7");
  EXPECT_EQ(first, folders.held + "/20261223-1-Q1SEND-7.in");
  EXPECT_EQ(second, folders.held + "/20261223-1-Q1SEND-7-2.in");
  EXPECT_EQ(odd, folders.held + "/20261223-1-Q1x-7.in");
  EXPECT_EQ(KeepRequest(folders, "4", "", "s", "7"),
            folders.held + "/s-unknown-7.in");
  // Read only after the later calls, so this also shows that the second request of the same stamp,
  // sender and run did not overwrite the first.
  EXPECT_EQ(ReadBytes(first), request);
}

// A name in the record belongs to an answered request, its copy gone or
// not: a new request never gets it.
TEST(HoldTest, ANameOfAnAnsweredCopyIsNeverGivenAgain) {
  ScopedTempDir dir;
  HoldFolders folders = HoldFoldersIn(dir.path().string());
  std::string first = KeepRequest(folders, "1", "Q1SEND", "20261223-1", "7");
  RecordAnswered(folders.answered, "20261223-1-Q1SEND-7.in");
  // With the file gone, only the record still holds the name; otherwise the file alone would
  // explain the "-2".
  std::filesystem::remove(first);
  EXPECT_EQ(KeepRequest(folders, "2", "Q1SEND", "20261223-1", "7"),
            folders.held + "/20261223-1-Q1SEND-7-2.in");
  EXPECT_EQ(std::filesystem::directory_iterator(folders.held)->path().string(),
            folders.held + "/20261223-1-Q1SEND-7-2.in")
      << "no other name is left in the held folder";
}

// The host ends a message at a line beginning "/EX": the request's own
// end goes, any other such line is shifted by a blank.
TEST(HoldTest, ARequestThatCannotBeKeptTravelsInTheNoteWhole) {
  std::string note = SysopNoteHolding(
      "Q9OP", "Q9BRD", "Q1SEND", "cannot create /d/held",
      "SP ECHO < Q1SEND\nt\nR:x\r\n\r\n/ex it\r\n/EXIT\r\n/E\r\n\n/EX\n");
  std::string dashes(66, '-');
  std::size_t text = note.find(dashes + "\r\n");
  ASSERT_NE(text, std::string::npos);
  EXPECT_TRUE(
      note.starts_with("SP Q9OP < Q9BRD\r\nEchoback: a request could "
                       "not be kept\r\nThe request from Q1SEND"));
  EXPECT_NE(note.find("\r\ncannot create /d/held\r\n"), std::string::npos);
  // Bare "\n" ends come out as "\r\n". "/E" stays as it is because it falls short of "/EX", and
  // the last "/EX" is the note's own end.
  EXPECT_EQ(note.substr(text + dashes.size() + 2),
            "SP ECHO < Q1SEND\r\nt\r\nR:x\r\n\r\n /ex it\r\n /EXIT\r\n"
            "/E\r\n\r\n/EX\r\n");
}

TEST(HoldTest, RecordsFollowTheCoresOwnRecord) {
  ScopedTempDir dir;
  HoldFolders folders = HoldFoldersIn(dir.path().string());
  RecordHold(folders, "2026-12-23 17:00:00", true, "/h/a.in", "why", "");
  // An unkept request changes the wording to "could not keep", and the core's text goes ahead of
  // the adapter's line.
  RecordHold(folders, "2026-12-23 17:00:01", false, "/d/l_serv01.in", "because",
             "*** Echoback *** Execution error # 61\r\n");
  std::string dashes(66, '-');
  EXPECT_EQ(ReadBytes(folders.error_log),
            "*** echoback-fbb *** 2026-12-23 17:00:00 held /h/a.in\r\nwhy\r\n" +
                dashes +
                "\r\n*** Echoback *** Execution error # 61\r\n"
                "*** echoback-fbb *** 2026-12-23 17:00:01 could not keep "
                "/d/l_serv01.in\r\n"
                "because\r\n" +
                dashes + "\r\n");
}

}  // namespace
}  // namespace echoback::fbb
