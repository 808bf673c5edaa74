/*
 * Feeds whole linmail.cfg texts to ParseHostSetup and checks the fields it fills or the SetupError
 * it raises. Config builds the texts from a fixed frame, in which a test swaps the main keys or
 * the keys of the ECHO entry. The tables of failures are told apart by passing(): true for a file
 * caught while it is rewritten, false for a setup that has to be changed.
 */
#include "bpq/host_setup.h"

#include <gtest/gtest.h>

#include <string>

#include "bpq/setup_error.h"

namespace echoback::bpq {
namespace {

const std::string kScript =
    "IMPORT /srv/bpq/echoback/in.txt DELETE|FILE /srv/bpq/echoback/out.txt";

// A linmail.cfg in the layout the host writes, with an archive partner
// (a FILE line of its own) ahead of ECHO, and the groups after them.
std::string Config(const std::string& main_keys,
                   const std::string& echo_keys =
                       "    TOCalls = \"ECHO\";\n    ConnectScript = \"" +
                       kScript + "\";\n    ATCalls = \"\";\n") {
  // The archive entry is there to be passed over: it stands first and has a FILE line of its own,
  // so a parser that took the first entry would fail the tests.
  return "main : \n{\n  Streams = 10;\n" + main_keys +
         "  Prompt = \"de Q9BRD>\\r\\n\";\n  WarnNoRoute = 1;\n};\n"
         "BBSForwarding : \n{\n"
         "  *2E0ARC : \n  {\n    TOCalls = \"ARCHIV\";\n"
         "    ConnectScript = \"FILE /srv/bpq/archive.txt\";\n"
         "    Enabled = 1;\n  };\n"
         "  ECHO : \n  {\n" +
         echo_keys +
         "    Enabled = 1;\n    FwdInterval = 60;\n  };\n"
         "};\n"
         "Housekeeping : \n{\n  LastHouseKeepingTime = 1798675200L;\n"
         "  PR = 30.0;\n};\n"
         "BBSUsers : \n{\n  *2E0ARC = \"^^^^^^^0^16^0^1^0^0^0^\";\n};\n";
}

const std::string kMain =
    "  BBSName = \"Q9BRD\";\n  SYSOPCall = \"Q9OP\";\n"
    "  H-Route = \"#TEST.XX\";\n";

TEST(HostSetupTest, ReadsTheHostsFile) {
  HostSetup setup = ParseHostSetup(Config(kMain));
  EXPECT_EQ(setup.board, "Q9BRD");
  EXPECT_EQ(setup.sysop, "Q9OP");
  EXPECT_EQ(setup.partner, "ECHO");
  EXPECT_EQ(setup.script.import_file, "/srv/bpq/echoback/in.txt");
  EXPECT_EQ(setup.script.export_file, "/srv/bpq/echoback/out.txt");
  EXPECT_EQ(setup.script.spool, "/srv/bpq/echoback");
}

TEST(HostSetupTest, TheBoardAndTheSysop) {
  struct Case {
    const char* main_keys;
    const char* board;
    const char* sysop;
  };
  const Case kCases[] = {
      {"  BBSName = \"Q9BRD.#TEST.XX\";\n  SYSOPCall = \"Q9OP\";\n", "Q9BRD",
       "Q9OP"},
      {"  BBSName = \"Q9BRDXYZ\";\n  SYSOPCall = \"Q9OP\";\n", "Q9BRDX",
       "Q9OP"},
      // The host takes an empty SYSOPCall, or none, as the board's.
      {"  BBSName = \"Q9BRD\";\n  SYSOPCall = \"\";\n", "Q9BRD", "Q9BRD"},
      {"  BBSName = \"Q9BRD\";\n", "Q9BRD", "Q9BRD"},
  };
  for (const Case& c : kCases) {
    HostSetup setup = ParseHostSetup(Config(c.main_keys));
    EXPECT_EQ(setup.board, c.board) << c.main_keys;
    EXPECT_EQ(setup.sysop, c.sysop) << c.main_keys;
  }
}

TEST(HostSetupTest, TheEntryWhoseToCallsListEcho) {
  // The doubled bar leaves an empty piece, which Pieces drops, so ECHO is still found behind TEST.
  HostSetup setup = ParseHostSetup(
      Config(kMain, "    TOCalls = \"TEST||ECHO\";\n    ConnectScript = \"" +
                        kScript + "\";\n    ATCalls = \"Q8LOOP\";\n"));
  EXPECT_EQ(setup.partner, "ECHO");
  // "echo" matches because both sides are upper-cased; TEST comes from TOCalls and Q8LOOP from
  // ATCalls.
  for (const char* call : {"ECHO", "echo", "TEST", "Q8LOOP"}) {
    EXPECT_TRUE(RoutesToPartner(setup, call)) << call;
  }
  // "ECH" shows that part of a call is no match, ARCHIV belongs to the other entry, and the empty
  // call matches nothing because no empty piece reaches the list.
  for (const char* call : {"Q9OP", "ECH", "ARCHIV", ""}) {
    EXPECT_FALSE(RoutesToPartner(setup, call)) << call;
  }
}

// The host rewrites the file in place: empty, cut anywhere, or cut after a
// whole group, which parses.
TEST(HostSetupTest, AFileTheHostIsRewritingMayPass) {
  const std::string whole = Config(kMain);
  // In order: no group at all; a whole main group without the forwarding groups; a cut inside the
  // archive entry's script, which holds the first "ConnectScript" in the text; and a cut inside
  // the value of BBSName. The first two parse and fail on a missing group, the others are syntax
  // errors.
  const std::string cuts[] = {
      "",
      whole.substr(0, whole.find("BBSForwarding")),
      whole.substr(0, whole.find("ConnectScript") + 20),
      whole.substr(0, 40),
  };
  for (const std::string& text : cuts) {
    try {
      ParseHostSetup(text);
      ADD_FAILURE() << "taken: " << text;
    } catch (const SetupError& error) {
      EXPECT_TRUE(error.passing()) << text << ": " << error.what();
    }
  }
}

TEST(HostSetupTest, RefusesWhatCannotServe) {
  struct Case {
    std::string text;
    const char* reason;
  };
  // These texts parse and have both groups, so it is a value that is refused. The sysop "echo"
  // passes as a call, but is the partner's in another case.
  const Case kCases[] = {
      {Config("  BBSName = \"\";\n"), "BBSName"},
      {Config("  SYSOPCall = \"Q9OP\";\n"), "BBSName"},
      {Config("  BBSName = \"Q9 BRD\";\n"), "BBSName"},
      {Config("  BBSName = \"Q9BRD\";\n  SYSOPCall = \"Q9 OP\";\n"),
       "SYSOPCall"},
      {Config("  BBSName = \"Q9BRD\";\n  SYSOPCall = \"echo\";\n"),
       "answered without end"},
      {Config(kMain, "    TOCalls = \"ECHOES\";\n"), "no forwarding entry"},
      {Config(kMain, "    TOCalls = \"Echo\";\n"), "no forwarding entry"},
      {Config(kMain,
              "    TOCalls = \"ECHO\";\n    ConnectScript = \"FILE "
              "/srv/bpq/echoback/out.txt|IMPORT /srv/bpq/echoback/in.txt "
              "DELETE\";\n"),
       "before the IMPORT"},
      {Config(kMain, "    TOCalls = \"ECHO\";\n    ConnectScript = 7;\n"),
       "no IMPORT line"},
  };
  for (const Case& c : kCases) {
    try {
      ParseHostSetup(c.text);
      ADD_FAILURE() << "taken: " << c.text;
    } catch (const SetupError& error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos)
          << error.what();
      EXPECT_FALSE(error.passing()) << error.what();
    }
  }
  std::string twice = Config(kMain);
  // The first "ARCHIV" in the text is in the archive entry's TOCalls, so two entries now list
  // ECHO.
  twice.replace(twice.find("ARCHIV"), 6, "ARCHIV|ECHO");
  EXPECT_THROW(ParseHostSetup(twice), SetupError);
}

}  // namespace
}  // namespace echoback::bpq
