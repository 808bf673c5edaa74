// callbookd --lookup, the real binary asking a real callbookd over its real
// socket, by echoback's rules: the id from --id or SAMAPI, the socket folder
// from ECHOBACK_MUX_DIR and trusted only when no other user could change it.
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/callbookd_fixture.h"

namespace echoback::callbook {
namespace {

TEST_F(DaemonTest, LookupPrintsTheRecordOrSaysWhyNot) {
  auto daemon = Start({en_dat_, csv_});
  ASSERT_TRUE(daemon->WaitUntilServing(socket_)) << ReadLog(log_);
  const std::string where = "id 99h at " + socket_;
  const struct {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> environment;
    int status;
    std::string out;
    std::string err;  // a part of standard error
  } cases[] = {
      {{"--lookup", "q1send"},
       {},
       0,
       "Q1SEND\tJOHN\t\tDoe\tSpringvale\tZZ\n",
       ""},
      // The later of the callsign's two records.
      {{"--lookup=Q2MARY"},
       {},
       0,
       "Q2MARY\tMARIANNE\t\tROE\tLAKETON\tYY\n",
       ""},
      {{"--lookup", "Q3CLUB"},
       {},
       1,
       "",
       "callbookd: Q3CLUB is not known to the callbook on " + where + "\n"},
      {{"--lookup", "Q9NONE"}, {}, 1, "", "Q9NONE is not known"},
      // The id echoback would ask: SAMAPI's, unless --id names one.
      {{"--lookup", "Q1SEND"},
       {{"SAMAPI", "&HC8"}},
       2,
       "",
       "callbookd: no callbook answers on id C8h at " +
           MuxSocketPath(mux_dir_, 0xC8) + ": no socket is there\n"},
      {{"--id", "153", "--lookup", "Q6CSV"},
       {{"SAMAPI", "5"}},
       0,
       "Q6CSV\tPAT\t\tSmith\tHilltown\tWW\n",
       ""},
      {{"--lookup", "Q6CSV"}, {{"SAMAPI", "99h"}}, 2, "", "id 63h at "},
      // Arguments it cannot use.
      {{"--lookup", ""}, {}, 2, "", "no callsign callbookd holds"},
      {{"--lookup", "Q1 SEND"}, {}, 2, "", "no callsign callbookd holds"},
      {{"--lookup", "Q1SEND", csv_}, {}, 2, "", "it takes no file"},
      {{"--lookup"}, {}, 2, "", "--lookup needs a value"},
  };
  for (const auto& c : cases) {
    Ended run = RunToEnd(c.args, c.environment);
    EXPECT_EQ(run.status, c.status) << c.args.back() << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << c.args.back();
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
  EXPECT_TRUE(daemon->Running());
}

TEST_F(DaemonTest, LookupAsksNoCallbookEchobackWouldNotAsk) {
  auto daemon = Start({csv_});
  ASSERT_TRUE(daemon->WaitUntilServing(socket_)) << ReadLog(log_);
  ASSERT_EQ(chmod(mux_dir_.c_str(), 0777), 0);
  Ended run = RunToEnd({"--lookup", "Q6CSV"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("echoback asks none in the socket folder " + mux_dir_ +
                         ", its group or others may write it (mode 0777)"),
            std::string::npos)
      << run.err;
  ASSERT_EQ(chmod(mux_dir_.c_str(), 0755), 0);
  ASSERT_EQ(RunToEnd({"--lookup", "Q6CSV"}).status, 0);

  // A socket left behind by a callbookd killed outright: nothing answers.
  daemon->Signal(SIGKILL);
  daemon->WaitForExit();
  run = RunToEnd({"--lookup", "Q6CSV"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("no callbook answers on id 99h at " + socket_ +
                         ": none listens"),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace echoback::callbook
