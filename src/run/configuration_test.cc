/*
 * Checks how the board's sign is read from a configuration file and which of the two possible
 * files is chosen. Each case writes its files into a temporary directory, runs the reader on a new
 * RunState and looks at the fields it leaves there, also after a failure.
 */
#include "run/configuration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "tests/support/failure_matchers.h"
#include "tests/support/temp_dir.h"
#include "text/run_failure.h"

namespace echoback {
namespace {

using testing::ScopedTempDir;
using testing::WriteBytes;

TEST(ConfigurationTest, BoardSignFromTheKeyLines) {
  const std::string seventy(70, 'A');
  const struct {
    const char* name;
    std::string content;
    // The 60 characters are taken before trimming: 10 blanks and 70 letters behind "=" give 10
    // blanks and 50 letters, and the trim leaves 50. A later "HQ_SIGN" replaces an earlier one
    // until three key lines have counted, so A1, B2 and X end the reading with B2.
    Text sign;
  } cases[] = {
      {"lower case key and value", "hq_sign = q0test\r\n", "Q0TEST"},
      {"leading blanks", "   HQ_SIGN=Q0TEST\r\n", "Q0TEST"},
      {"after a tab: ignored", "\tHQ_SIGN=Q0TEST\r\n", ""},
      {"longer key", "HQ_SIGNAL=Q0TEST\r\n", "Q0TEST"},
      {"no equals sign", "HQ_SIGN Q0TEST\r\n", "HQ_SIGN Q0TEST"},
      {"empty value", "HQ_SIGN=\r\n", ""},
      {"later equals signs belong to the value", "HQ_SIGN=A=B\r\n", "A=B"},
      {"70 characters give 60", "HQ_SIGN=" + seventy + "\r\n",
       std::string(60, 'A')},
      {"blanks after = count toward the 60",
       "HQ_SIGN=" + std::string(10, ' ') + seventy + "\r\n",
       std::string(50, 'A')},
      {"stops after three key lines",
       "HQ_SIGN=A1\r\nHQ_SIGN=B2\r\nHQ_ADDR=X\r\nHQ_SIGN=C3\r\n", "B2"},
      {"hier addr counts",
       "hq_hier_addr=x\r\nHQ_ADDR=y\r\nHQ_SIGN=B2\r\nHQ_SIGN=C3\r\n", "B2"},
      {"other lines do not count",
       "HQ_SIGN=A1\r\n# c\r\nOTHER=1\r\n\r\nHQ_HIER=2\r\nHQ_SIGN=D4\r\n", "D4"},
      {"short prefix is no key", "HQ_SIG\r\nHQ_HIER_ADD=1\r\n", ""},
      {"read to the end", "HQ_SIGN=A1\r\n" + std::string(500, '\n') + "x",
       "A1"},
      {"empty file", "", ""},
      {"last line without line end", "HQ_SIGN=Z9", "Z9"},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    WriteBytes("ECHOBACK.CFG", c.content);
    RunState state;
    ReadConfiguration(state);
    EXPECT_EQ(state.BoardSign, c.sign) << c.name;
    EXPECT_EQ(state.ConfigFile, "ECHOBACK.CFG") << c.name;
    EXPECT_EQ(state.LastFileOpened, "ECHOBACK.CFG") << c.name;
  }
}

TEST(ConfigurationTest, ParametersFileComesFirst) {
  ScopedTempDir dir;
  WriteBytes("ECHOBACK.CFG", "HQ_SIGN=OWN\r\n");
  // Holds a key line but no sign: the file is chosen because it exists, whatever it contains.
  WriteBytes("PARMS.HQ", "HQ_ADDR=X\r\n");
  RunState state;
  ReadConfiguration(state);
  EXPECT_EQ(state.ConfigFile, "PARMS.HQ");
  EXPECT_EQ(state.BoardSign, "") << "no fallback to ECHOBACK.CFG";
}

TEST(ConfigurationTest, ParametersDirectoryDoesNotCount) {
  ScopedTempDir dir;
  // Only a lookup that rejects directories lets the reader go on to "ECHOBACK.CFG".
  std::filesystem::create_directory("PARMS.HQ");
  WriteBytes("ECHOBACK.CFG", "HQ_SIGN=OWN\r\n");
  RunState state;
  ReadConfiguration(state);
  EXPECT_EQ(state.ConfigFile, "ECHOBACK.CFG");
  EXPECT_EQ(state.BoardSign, "OWN");
}

TEST(ConfigurationTest, MissingFileNamesItBeforeFailing) {
  ScopedTempDir dir;
  RunState state;
  EXPECT_FAILURE(kFileNotFound, ReadConfiguration(state));
  // The name is set before the open, so it survives the throw and the driver's missing-file
  // message can show it.
  EXPECT_EQ(state.LastFileOpened, "ECHOBACK.CFG");
}

}  // namespace
}  // namespace echoback
