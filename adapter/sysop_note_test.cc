/*
 * Checks the text of the notes to the sysop line by line: the one that carries a request's own
 * bytes, the one that names a kept or a lost request, and the one that sums up waiting notices.
 * The same host words run through them, so the expected strings also pin where the prose wraps.
 */
#include "adapter/sysop_note.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/addressing_host.h"

namespace echoback::adapter {
namespace {

using NoteHost = echoback::testing::AddressingHost;

// The second text is appended straight after "the host's user", so it brings its own comma and
// blank.
const HostWords kWords{"echoback-fbb", ", with the host's FBBCONF",
                       "the host's temporary file", "which the host reuses"};

// The host ends a message at a line beginning "/EX": the request's own
// end goes, any other such line is shifted by a blank.
TEST(SysopNoteTest, ARequestThatCannotBeKeptTravelsInTheNoteWhole) {
  RequestRun run;
  // LF and CR LF endings are mixed, and all come out as CR LF. "/ex it" and "/EXIT" match on their
  // first three characters and are shifted; "/E" is too short to match. The last "/EX" has nothing
  // after it, so it is dropped and the note's own end takes its place.
  run.bytes =
      "SP ECHO < Q1SEND\nt\nR:x\r\n\r\n/ex it\r\n/EXIT\r\n/E\r\n\n/EX\n";
  run.sender = "Q1SEND";
  run.reason = "cannot create /d/held";
  std::string note = SysopNoteHolding(NoteHost(), kWords, run);
  std::string dashes(66, '-');
  std::size_t text = note.find(dashes + "\r\n");
  ASSERT_NE(text, std::string::npos);
  EXPECT_TRUE(
      note.starts_with("SP Q9OP < Q9BRD\r\nEchoback: a request could "
                       "not be kept\r\nThe request from Q1SEND"));
  EXPECT_NE(note.find("\r\ncannot create /d/held\r\n"), std::string::npos);
  // The 2 skips the CR LF after the dashes, so the comparison covers everything down to the note's
  // end and an extra "/EX" would show.
  EXPECT_EQ(note.substr(text + dashes.size() + 2),
            "SP ECHO < Q1SEND\r\nt\r\nR:x\r\n\r\n /ex it\r\n /EXIT\r\n"
            "/E\r\n\r\n/EX\r\n");
}

// The host's words go into the prose, which is broken at blanks into
// lines of at most 66 characters; a command and a path keep lines of their
// own.
TEST(SysopNoteTest, TheHostsWordsTellHowToAnswerAHeldRequest) {
  const NoteHost host;
  // With neither a kept path nor bytes, this run takes the branch that points to the host's file.
  RequestRun lost;
  lost.request_path = "/d/l_serv01.in";
  lost.sender = "Q1SEND";
  lost.reason = "why";
  RequestRun kept = lost;
  kept.kept = "/d/echoback/held/s-Q1SEND-7.in";
  const std::string head =
      "SP Q9OP < Q9BRD\r\nEchoback: a request was held\r\n"
      "The request from Q1SEND was not answered:\r\n"
      "why\r\n";
  // The first prose line is 65 characters long; " is" would make it 68, over the limit of 66, so
  // it moves down.
  EXPECT_EQ(SysopNote(host, kWords, kept),
            head +
                "It is kept as\r\n/d/echoback/held/s-Q1SEND-7.in\r\n"
                "with a record in ERROR.LOG beside the held folder. Once the "
                "cause\r\n"
                "is mended, answer it as the host's user, with the host's "
                "FBBCONF:\r\n"
                "echoback-fbb /d/echoback/held/s-Q1SEND-7.in\r\n/EX\r\n");
  EXPECT_EQ(SysopNote(host, kWords, lost),
            head +
                "It could not be kept; the host's temporary file may still "
                "hold it:\r\n"
                "/d/l_serv01.in\r\n"
                "ERROR.LOG beside the held folder tells more.\r\n/EX\r\n");
  // This run has no bytes, so nothing follows the dashes; only the prose above them is checked.
  std::string holding = SysopNoteHolding(host, kWords, kept);
  EXPECT_NE(holding.find(
                "\r\nIts text is below the line of dashes, as the host handed "
                "it over\r\n"
                "(a line that began with /EX has a blank in front). Once the "
                "cause\r\n"
                "is mended, save those lines as a file and answer it as the "
                "host's\r\n"
                "user, with the host's FBBCONF: echoback-fbb FILE\r\n---"),
            std::string::npos)
      << holding;
  std::vector<HeldNotice> notices{{"2026-12-23 17:17:00", "Q1SEND", true,
                                   "/d/echoback/held/a.in", "lock", ""}};
  std::string notice = HeldNoticeNote(host, kWords, "/d/held", notices);
  // Only the end is compared, which leaves the wording of the notices themselves open.
  EXPECT_TRUE(notice.ends_with(
      "ERROR.LOG beside the held folder tells more. Once the cause is\r\n"
      "mended, answer a kept request as the host's user, with the host's\r\n"
      "FBBCONF: echoback-fbb FILE; all that are kept at once:\r\n"
      "for f in /d/held/*.in; do echoback-fbb \"$f\"; done\r\n/EX\r\n"))
      << notice;
  // Other words: nothing else to give, a longer command.
  const HostWords other{
      "echoback-x --config /a/very/long/folder/name/of/"
      "the/hosts/configuration.cfg",
      "", "the claimed file", "which stays"};
  // The empty setting puts the colon right after "user". The command alone is 75 characters, yet
  // it stays on one line with the path because it is not wrapped as prose, so the sysop can copy
  // it whole.
  EXPECT_NE(SysopNote(host, other, kept)
                .find("is mended, answer it as the host's user:\r\n"
                      "echoback-x --config /a/very/long/folder/name/of/the/"
                      "hosts/configuration.cfg /d/echoback/held/s-Q1SEND-7.in"
                      "\r\n/EX\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace echoback::adapter
