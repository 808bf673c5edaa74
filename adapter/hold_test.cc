/*
 * Runs KeepRequest and RecordHold in a fresh temporary folder for each test and checks the names
 * given, the bytes kept and the exact text of the error log. Stamp and run are fixed strings, so
 * the same name comes up again on purpose and the numbering shows.
 */
#include "adapter/hold.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace echoback::adapter {
namespace {

using echoback::testing::ReadBytes;
using echoback::testing::ScopedTempDir;

TEST(HoldTest, KeepsTheRequestByteForByteUnderAFreeName) {
  ScopedTempDir dir;
  AdapterFolder folders = AdapterFolderAt(dir.path().string());
  // LF, CR LF and an empty line are mixed, so a change of line ends on the way to disk fails the
  // comparison of bytes at the end.
  const std::string request = "SP ECHO < Q1SEND\nt\nR:x\r\n\n/EX\n";
  std::string first =
      KeepRequest(folders, request, "Q1SEND", "20261223-1", "7");
  std::string second = KeepRequest(folders, "2", "Q1SEND", "20261223-1", "7");
  // Dots, slashes and the line feed drop out, leaving "Q1x": the sender cannot add a path
  // component to the name.
  std::string odd = KeepRequest(folders, "3", "../Q1/x\n", "20261223-1", "7");
  EXPECT_EQ(first, folders.held + "/20261223-1-Q1SEND-7.in");
  EXPECT_EQ(second, folders.held + "/20261223-1-Q1SEND-7-2.in");
  EXPECT_EQ(odd, folders.held + "/20261223-1-Q1x-7.in");
  EXPECT_EQ(KeepRequest(folders, "4", "", "s", "7"),
            folders.held + "/s-unknown-7.in");
  // Read after the later calls, so it also shows that a taken name was not written over.
  EXPECT_EQ(ReadBytes(first), request);
}

// A name in the record belongs to an answered request, its copy gone or
// not: a new request never gets it.
TEST(HoldTest, ANameOfAnAnsweredCopyIsNeverGivenAgain) {
  ScopedTempDir dir;
  AdapterFolder folders = AdapterFolderAt(dir.path().string());
  std::string first = KeepRequest(folders, "1", "Q1SEND", "20261223-1", "7");
  RecordAnswered(folders.answered, "20261223-1-Q1SEND-7.in");
  // With the file gone only the record can rule the name out, so number 1 is passed over by
  // IsAnswered and not by a failed link.
  std::filesystem::remove(first);
  EXPECT_EQ(KeepRequest(folders, "2", "Q1SEND", "20261223-1", "7"),
            folders.held + "/20261223-1-Q1SEND-7-2.in");
  EXPECT_EQ(std::filesystem::directory_iterator(folders.held)->path().string(),
            folders.held + "/20261223-1-Q1SEND-7-2.in")
      << "no other name is left in the held folder";
}

TEST(HoldTest, RecordsFollowTheCoresOwnRecord) {
  ScopedTempDir dir;
  RequestRun kept;
  kept.folders = AdapterFolderAt(dir.path().string());
  kept.kept = "/h/a.in";
  kept.reason = "why";
  RecordHold(kept, "2026-12-23 17:00:00");
  RequestRun not_kept;
  not_kept.request_path = "/d/l_serv01.in";
  not_kept.folders = kept.folders;
  // This ends in CR LF already: RecordHold puts nothing between the core's record and its own
  // line.
  not_kept.core_record = "*** Echoback *** Execution error # 61\r\n";
  not_kept.reason = "because";
  RecordHold(not_kept, "2026-12-23 17:00:01");
  const AdapterFolder& folders = kept.folders;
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
}  // namespace echoback::adapter
