#include "bpq/connect_script.h"

#include <gtest/gtest.h>

#include "bpq/setup_error.h"

namespace echoback::bpq {
namespace {

TEST(ConnectScriptTest, ReadsTheLinesAsTheHostDoes) {
  struct Case {
    const char* script;
    const char* import_file;
    const char* export_file;
    const char* spool;
  };
  const Case kCases[] = {
      {"IMPORT /b/echoback/in.txt DELETE|FILE /b/echoback/out.txt",
       "/b/echoback/in.txt", "/b/echoback/out.txt", "/b/echoback"},
      {"IMPORT /in.txt DELETE|FILE /out.txt", "/in.txt", "/out.txt", "/"},
      // Any case; blanks before the import path; empty pieces dropped.
      {"||import   /s/in.txt delete||file /s/out.txt", "/s/in.txt",
       "/s/out.txt", "/s"},
      // The export path ends at a blank or a comma; options behind it.
      {"IMPORT /s/in.txt DeLeTe|FILE /s/out.txt,ADDCRLF", "/s/in.txt",
       "/s/out.txt", "/s"},
      {"IMPORT /s/in.txt DELETE|FILE  , /s/out.txt ADDCRLF AutoImport",
       "/s/in.txt", "/s/out.txt", "/s"},
      // A node command, a line with a blank in front (a node command too),
      // and whatever follows FILE, which ends the script.
      {"PAUSE 5| FILE /x/y|IMPORT /s/in.txt DELETE|FILE /s/out.txt|IMPORT /q",
       "/s/in.txt", "/s/out.txt", "/s"},
      // The host takes five characters and then the path.
      {"IMPORT /s/in.txt DELETE|FILEX/s/out.txt", "/s/in.txt", "/s/out.txt",
       "/s"},
  };
  for (const Case& c : kCases) {
    ConnectScript script = ReadConnectScript(c.script);
    EXPECT_EQ(script.import_file, c.import_file) << c.script;
    EXPECT_EQ(script.export_file, c.export_file) << c.script;
    EXPECT_EQ(script.spool, c.spool) << c.script;
  }
}

TEST(ConnectScriptTest, RefusesWhatWouldHaveTheHostImportAgainOrNever) {
  struct Case {
    const char* script;
    const char* reason;  // a part of the reason given
  };
  const Case kCases[] = {
      {"IMPORT /s/in.txt  DELETE|FILE /s/out.txt", "never delete"},
      {"IMPORT /s/in.txt DELETE |FILE /s/out.txt", "never delete"},
      {"IMPORT /s/in.txt DELETED|FILE /s/out.txt", "never delete"},
      {"IMPORT /s/in.txt|FILE /s/out.txt", "never delete"},
      {"IMPORT /s/in.txt\tDELETE|FILE /s/out.txt", "never delete"},
      {"FILE /s/out.txt|IMPORT /s/in.txt DELETE", "before the IMPORT"},
      {" IMPORT /s/in.txt DELETE|FILE /s/out.txt", "before the IMPORT"},
      {"FILE /s/out.txt", "before the IMPORT"},
      {"IMPORT /s/in.txt DELETE", "no FILE line"},
      {"IMPORT /s/in.txt DELETE| FILE /s/out.txt", "no FILE line"},
      {"", "no IMPORT line"},
      {"IMPORT  |FILE /s/out.txt", "without a file"},
      {"IMPORT /s/in.txt DELETE|FILE", "without a file"},
      {"IMPORT /s/in.txt DELETE|FILE ,, ", "without a file"},
      {"IMPORT /s/in.txt DELETE|FILE sysop@q9brd.example", "mail address"},
      {"IMPORT /s/in.txt DELETE|FILE rms:Q1CALL", "mail address"},
      {"IMPORT echoback/in.txt DELETE|FILE echoback/out.txt", "in full"},
      {"IMPORT /s/in.txt DELETE|FILE out.txt", "in full"},
      {"IMPORT /s/in.txt DELETE|FILE /t/out.txt", "two folders"},
      {"IMPORT /s/in.txt DELETE|FILE /s/in.txt", "one file"},
  };
  for (const Case& c : kCases) {
    try {
      ReadConnectScript(c.script);
      ADD_FAILURE() << "taken: " << c.script;
    } catch (const SetupError& error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos)
          << c.script << ": " << error.what();
      EXPECT_FALSE(error.passing()) << c.script;
    }
  }
}

}  // namespace
}  // namespace echoback::bpq
