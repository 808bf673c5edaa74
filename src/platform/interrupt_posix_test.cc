// CallInterrupt against the real test resident over real sockets in a
// temporary folder named by ECHOBACK_MUX_DIR.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/data_segment.h"
#include "platform/interrupt.h"
#include "platform/mux_wire.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "verify/callbook_protocol.h"

namespace echoback {
namespace {

constexpr uid_t kNobody = 65534;

RegisterSet WithAx(std::uint16_t ax) {
  RegisterSet registers;
  registers.ax = ax;
  return registers;
}

// The log line the test resident writes for a call it received.
std::string LogLine(bool extended, const RegisterSet& r, std::size_t request,
                    std::size_t answer, const char* lookup = nullptr) {
  char line[128];
  std::snprintf(line, sizeof line,
                "%s %04X %04X %04X %04X %04X %04X %04X %04X %04X %04X %zu %zu",
                extended ? "extended" : "plain", r.ax, r.bx, r.cx, r.dx, r.bp,
                r.si, r.di, r.flags, r.ds, r.es, request, answer);
  return lookup ? std::string(line) + " \"" + lookup + "\"" : line;
}

// Switches the calling process to `uid` for good; false when it cannot.
bool BecomeUser(uid_t uid) {
  if (uid == geteuid()) return true;
  return setgroups(0, nullptr) == 0 && setresgid(uid, uid, uid) == 0 &&
         setresuid(uid, uid, uid) == 0;
}

class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Callers of another user connect here; only its owner may write a
    // socket folder that echoback trusts.
    namespace fs = std::filesystem;
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec |
                                     fs::perms::others_read |
                                     fs::perms::others_exec);
    setenv(kMuxDirVariable, dir_.path().c_str(), 1);
    ClearDataSegment();
  }

  void TearDown() override {
    for (const auto& resident : residents_) {
      resident->Signal(SIGTERM);
      resident->Wait();
    }
    unsetenv(kMuxDirVariable);
    ClearDataSegment();
  }

  std::string SocketPath(std::uint8_t id) const {
    return MuxSocketPath(dir_.path().string(), id);
  }

  // Starts the test resident for `id`, as user `uid` when one is given, and
  // waits until its socket listens in `folder` (the fixture's own when
  // empty). A resident of another user binds and logs in a folder of that
  // user's, and its socket is moved into place.
  void StartResident(std::uint8_t id, std::vector<std::string> options = {},
                     std::optional<uid_t> uid = {},
                     std::filesystem::path folder = {}) {
    if (folder.empty()) folder = dir_.path();
    const std::string in_place = MuxSocketPath(folder.string(), id);
    std::string log = LogPath(id);
    if (uid && *uid != geteuid()) {
      folder = dir_.path() / ("user-" + std::to_string(*uid));
      std::filesystem::create_directory(folder);
      ASSERT_EQ(chown(folder.c_str(), *uid, static_cast<gid_t>(-1)), 0);
      log = (folder / LogName(id)).string();
    }
    std::string socket = MuxSocketPath(folder.string(), id);
    std::vector<std::string> argv = {ECHOBACK_TEST_RESIDENT,
                                     "--dir",
                                     folder.string(),
                                     "--id",
                                     std::to_string(id),
                                     "--log",
                                     log};
    argv.insert(argv.end(), options.begin(), options.end());
    residents_.push_back(std::make_unique<testing::ChildProcess>(
        testing::ChildOptions{.argv = std::move(argv), .user = uid}));
    testing::ChildProcess& resident = *residents_.back();
    for (auto end = std::chrono::steady_clock::now() + testing::kChildWait;
         !std::filesystem::exists(socket) &&
         std::chrono::steady_clock::now() < end;) {
      ASSERT_TRUE(resident.Running()) << "test resident ended";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(socket));
    if (socket != in_place) {
      ASSERT_EQ(rename(socket.c_str(), in_place.c_str()), 0);
    }
  }

  // Each id has a log of its own, so that residents of different users
  // never share one.
  static std::string LogName(std::uint8_t id) {
    return "calls-" + std::to_string(id) + ".log";
  }
  std::string LogPath(std::uint8_t id) const {
    return (dir_.path() / LogName(id)).string();
  }

  std::vector<std::string> Log(std::uint8_t id) const {
    std::vector<std::string> lines;
    std::ifstream log(LogPath(id));
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

  // The first word of each line of the log: the form of each call, or
  // "connection".
  std::vector<std::string> LogStarts(std::uint8_t id) const {
    std::vector<std::string> starts;
    for (const std::string& line : Log(id)) {
      starts.push_back(line.substr(0, line.find(' ')));
    }
    return starts;
  }

  testing::TempDir dir_;
  // Ended before the folder they work in goes.
  std::vector<std::unique_ptr<testing::ChildProcess>> residents_;
};

TEST_F(InterruptTest, InstallationCheckReachesTheResidentOfItsId) {
  StartResident(0x99);
  RegisterSet in = WithAx(0x9900);
  in.flags = 0xFFFF;
  in.ds = 0x1234;
  in.es = 0x5678;
  int number = 0x2F;
  RegisterSet out;
  CallInterrupt(number, in, out);

  EXPECT_EQ(number, 0x2F);
  EXPECT_EQ(out.ax, 0x9901);
  EXPECT_EQ(out.flags, kFlagsMask) << "the resident saw the masked flags";
  EXPECT_EQ(out.ds, 0x1234);
  EXPECT_EQ(out.es, 0x5678);
  RegisterSet seen = in;
  seen.flags = kFlagsMask;
  seen.ds = seen.es = DataSegment();
  EXPECT_EQ(Log(0x99), std::vector{LogLine(false, seen, 0, 0)});
}

TEST_F(InterruptTest, WithoutAnAnsweringResidentTheRegistersStayAsTheyWere) {
  struct Case {
    const char* name;
    std::uint8_t id;
    std::function<void()> prepare;
  };
  const Case kCases[] = {
      {"no socket", 0x10, [] {}},
      {"a socket nobody listens on", 0x11,
       [this] {
         int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strcpy(address.sun_path, SocketPath(0x11).c_str());
         ASSERT_EQ(
             bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address),
             0);
         ASSERT_EQ(close(fd), 0);
       }},
      {"a plain file", 0x12,
       [this] { std::ofstream(SocketPath(0x12)) << "x"; }},
      {"a resident of another id", 0x13, [this] { StartResident(0x14); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    RegisterSet in = WithAx(static_cast<std::uint16_t>(c.id << 8));
    in.flags = 0xF0F0;
    in.ds = 0xABCD;
    int number = 0x2F;
    RegisterSet out;
    CallInterruptExtended(number, in, out);
    EXPECT_EQ(out, in);
    EXPECT_EQ(number, 0x2F);
  }
  EXPECT_TRUE(Log(0x14).empty());
}

TEST_F(InterruptTest, OnlyInterrupt2FhReachesAResident) {
  StartResident(0x99);
  const struct {
    int number;
    int after;
  } kCases[] = {{-1, -1},     {256, -1},    {70000, -1},  {INT_MIN, -1}, {0, 0},
                {0x21, 0x21}, {0x2E, 0x2E}, {0x30, 0x30}, {255, 255}};
  for (auto [number, after] : kCases) {
    for (bool extended : {false, true}) {
      SCOPED_TRACE(std::to_string(number) + (extended ? " extended" : ""));
      RegisterSet in = WithAx(0x9900);
      in.flags = 0xFFFF;
      RegisterSet out;
      int called = number;
      extended ? CallInterruptExtended(called, in, out)
               : CallInterrupt(called, in, out);
      EXPECT_EQ(called, after);
      EXPECT_EQ(out, in);
    }
  }
  EXPECT_TRUE(Log(0x99).empty());
}

TEST_F(InterruptTest, BlocksTravelAndTheAnswerComesBackInPlace) {
  StartResident(0x99, {"k1abc@10=JOHN\\x00"});
  std::uint16_t before = PlaceInDataSegment("before");
  std::string lookup("\x04\0\0\0\0?K1ABC", 11);
  lookup += std::string(500, ' ') + '\0';
  std::uint16_t request = PlaceInDataSegment(lookup);
  std::uint16_t answer = PlaceInDataSegment(std::string(600, ' '));
  std::uint16_t after = PlaceInDataSegment("after");
  RegisterSet in = WithAx(0x9901);
  in.si = request;
  in.di = answer;
  in.ds = in.es = 0xFFFF;
  int number = 0x2F;
  RegisterSet out;
  CallInterruptExtended(number, in, out);

  std::string expected(600, ' ');
  expected.replace(9, 5, "k1abc");
  expected.replace(70, 5, std::string("JOHN\0", 5));
  EXPECT_EQ(DataSegmentBlock(answer), expected);
  EXPECT_EQ(DataSegmentBlock(request), lookup);
  EXPECT_EQ(DataSegmentBlock(before), "before");
  EXPECT_EQ(DataSegmentBlock(after), "after");
  EXPECT_EQ(out.ds, DataSegment()) << "DS as the resident left it";
  EXPECT_EQ(out.es, DataSegment());
  RegisterSet seen = in;
  seen.ds = seen.es = DataSegment();
  EXPECT_EQ(Log(0x99), std::vector{LogLine(true, seen, 512, 600, "K1ABC")});
}

TEST_F(InterruptTest, SegmentAndOffsetDecideWhichBytesTravel) {
  StartResident(0x99);
  std::uint16_t request = PlaceInDataSegment("ab\x03");
  std::uint16_t answer = PlaceInDataSegment("xyz" + std::string(100, ' '));
  const std::string untouched = "xyz" + std::string(100, ' ');
  const std::string answered =
      "xyzTEST RESIDENT READY" + std::string(100 - 19, ' ');
  struct Case {
    const char* name;
    bool extended;
    std::uint16_t ds, es, si, di;
    std::uint16_t seen_ds, seen_es;
    std::size_t request_length, answer_length;
    std::uint16_t out_ds, out_es;
    const std::string& block_after;
  };
  const std::uint16_t own = DataSegment();
  const std::uint16_t at_code = static_cast<std::uint16_t>(request + 2);
  const std::uint16_t at_buffer = static_cast<std::uint16_t>(answer + 3);
  const Case kCases[] = {
      {"extended, FFFFh means our own segment", true, 0xFFFF, 0xFFFF, at_code,
       at_buffer, own, own, 1, 100, own, own, answered},
      {"extended, our segment given", true, own, own, at_code, at_buffer, own,
       own, 1, 100, own, own, answered},
      {"extended, foreign segments name nothing", true, 0x2000, 0x3000, at_code,
       at_buffer, 0x2000, 0x3000, 0, 0, 0x2000, 0x3000, untouched},
      {"plain form ignores DS and ES", false, 0x2000, 0x3000, at_code,
       at_buffer, own, own, 1, 100, 0x2000, 0x3000, untouched},
      {"offset 0 lies below every block", true, 0xFFFF, 0xFFFF, 0, 0, own, own,
       0, 0, own, own, untouched},
      {"offsets past the last block", true, 0xFFFF, 0xFFFF, 0xF000, 0xF000, own,
       own, 0, 0, own, own, untouched},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(LogPath(0x99));
    ClearDataSegment();
    PlaceInDataSegment("ab\x03");
    PlaceInDataSegment(untouched);
    RegisterSet in = WithAx(0x9901);
    in.ds = c.ds;
    in.es = c.es;
    in.si = c.si;
    in.di = c.di;
    int number = 0x2F;
    RegisterSet out;
    c.extended ? CallInterruptExtended(number, in, out)
               : CallInterrupt(number, in, out);
    EXPECT_EQ(out.ds, c.out_ds);
    EXPECT_EQ(out.es, c.out_es);
    EXPECT_EQ(DataSegmentBlock(answer), c.block_after);
    RegisterSet seen = in;
    seen.ds = c.seen_ds;
    seen.es = c.seen_es;
    EXPECT_EQ(Log(0x99), std::vector{LogLine(c.extended, seen, c.request_length,
                                             c.answer_length)});
  }
}

TEST_F(InterruptTest, ABrokenResidentCountsAsAbsent) {
  const struct {
    const char* mode;
    std::uint8_t id;
  } kCases[] = {{"silent", 0x21},
                {"wrong-size", 0x22},
                {"close-early", 0x23},
                {"garbage", 0x24}};
  for (auto [mode, id] : kCases) {
    SCOPED_TRACE(mode);
    StartResident(id, {"--misbehave", mode});
    ClearDataSegment();
    std::uint16_t request = PlaceInDataSegment("\x03");
    std::uint16_t answer = PlaceInDataSegment(std::string(100, ' '));
    RegisterSet in = WithAx(static_cast<std::uint16_t>(id << 8 | 1));
    in.si = request;
    in.di = answer;
    in.ds = in.es = 0xFFFF;
    int number = 0x2F;
    RegisterSet out;
    CallInterruptExtended(number, in, out);
    EXPECT_EQ(out, in);
    EXPECT_EQ(DataSegmentBlock(answer), std::string(100, ' '));
    EXPECT_EQ(Log(id).size(), 1u) << "the resident received the call";
  }
}

// The calls of a lookup as it makes them: the installation check, then two
// requests made in turn when it reports the resident present; what each
// answered (AX of the check, the two answers).
std::vector<std::string> ThreeCalls(std::uint8_t id) {
  ClearDataSegment();
  RegisterSet requests[2];
  for (RegisterSet& request : requests) {
    request = WithAx(static_cast<std::uint16_t>(id << 8 | 1));
    request.si = PlaceInDataSegment("\x03");
    request.di = PlaceInDataSegment(std::string(30, ' '));
    request.ds = request.es = 0xFFFF;
  }
  int number = 0x2F;
  RegisterSet check_out;
  RegisterSet replies[2];
  CallInterruptThenInTurn(number, WithAx(static_cast<std::uint16_t>(id << 8)),
                          check_out, ReportsPresent, requests, replies);
  std::vector<std::string> answers = {std::to_string(check_out.ax)};
  for (const RegisterSet& request : requests) {
    answers.emplace_back(DataSegmentBlock(request.di));
  }
  return answers;
}

// Every form of resident answers every call: one that keeps the connection
// gets all three calls on it, in one write; one that keeps it but refuses
// the condition (as callbookd before the condition did) gets the requests
// on a new connection, after the check; one of the first form that ignores
// the mark, and one that refuses it (as callbookd before the mark did), get
// a connection per call, the latter after one refused frame.
TEST_F(InterruptTest, CallsShareAConnectionWhereTheResidentKeepsIt) {
  const std::string ready = "TEST RESIDENT READY" + std::string(11, ' ');
  const std::vector<std::string> answered = {std::to_string(0x4101), ready,
                                             ready};
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::uint8_t id;
    std::vector<std::string> log_starts;
  } kCases[] = {
      {"keeps",
       {"--keep"},
       0x41,
       {"connection", "plain", "extended", "extended"}},
      {"keeps, refuses the condition",
       {"--keep", "--refuse-conditions"},
       0x46,
       {"connection", "plain", "connection", "extended", "extended"}},
      // The first frame refused; the mark never sent again.
      {"refuses the mark",
       {"--refuse-marks"},
       0x42,
       {"connection", "connection", "plain", "connection", "extended",
        "connection", "extended"}},
      {"ignores the mark", {}, 0x43, {"plain", "extended", "extended"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StartResident(c.id, c.options);
    std::vector<std::string> expected = answered;
    expected[0] = std::to_string(c.id << 8 | 1);
    EXPECT_EQ(ThreeCalls(c.id), expected);
    EXPECT_EQ(LogStarts(c.id), c.log_starts);
  }
}

// A check that does not report the resident present: no request is made,
// whether the resident knows the condition (and leaves the requests sent
// on it unanswered) or refuses it.
TEST_F(InterruptTest, NoRequestIsMadeWhenTheCheckReportsNoResident) {
  const std::string unanswered(30, ' ');
  const struct {
    std::vector<std::string> options;
    std::uint8_t id;
  } kCases[] = {{{"--keep"}, 0x47},
                {{"--keep", "--refuse-conditions"}, 0x48},
                {{}, 0x49}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--install-ax", "00FF"});
    StartResident(c.id, options);
    EXPECT_EQ(ThreeCalls(c.id),
              (std::vector<std::string>{std::to_string(0x00FF), unanswered,
                                        unanswered}));
    std::vector<std::string> starts = LogStarts(c.id);
    EXPECT_EQ(std::count(starts.begin(), starts.end(), "extended"), 0);
  }
}

// Requests that went together on a kept connection: when the reply to one
// ends the connection, the calls behind it go again on a new one.
TEST_F(InterruptTest, CallsBehindABrokenReplyGoAgainOnANewConnection) {
  StartResident(0x45,
                {"--keep", "--misbehave", "close-early", "--requests-only"});
  const std::string unanswered(30, ' ');
  EXPECT_EQ(ThreeCalls(0x45),
            (std::vector<std::string>{std::to_string(0x4501), unanswered,
                                      unanswered}));
  EXPECT_EQ(LogStarts(0x45),
            (std::vector<std::string>{"connection", "plain", "extended",
                                      "connection", "extended"}));
}

// A resident that closes a kept connection (callbookd drops one idle for a
// second; here the resident is restarted) is connected anew for the next
// call, which is answered.
TEST_F(InterruptTest, AKeptConnectionTheResidentClosedIsOpenedAgain) {
  StartResident(0x44, {"--keep"});
  ASSERT_EQ(ThreeCalls(0x44)[0], std::to_string(0x4401));
  ASSERT_EQ(ThreeCalls(0x44)[0], std::to_string(0x4401));
  EXPECT_EQ(Log(0x44).size(), 7u) << "one connection, two lookups";
  residents_.back()->Signal(SIGTERM);
  residents_.back()->Wait();
  std::filesystem::remove(LogPath(0x44));
  StartResident(0x44, {"--keep"});
  EXPECT_EQ(ThreeCalls(0x44)[0], std::to_string(0x4401));
  EXPECT_EQ(Log(0x44).size(), 4u) << "one connection, three calls";
}

// A socket folder that another user could change is asked nothing, whoever
// listens there: through a link that `nobody` planted in a sticky folder
// others may write, pointing at root's folder where the resident listens,
// echoback would go wherever that user points it next. A folder of root's
// inside such a sticky folder is asked.
TEST_F(InterruptTest, ASocketFolderAnotherUserCouldChangeIsAskedNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  namespace fs = std::filesystem;
  const fs::path sticky = dir_.path() / "sticky";
  fs::create_directory(sticky);
  fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
  const fs::path real = sticky / "real";
  fs::create_directory(real);
  StartResident(0x51, {}, {}, real);
  const fs::path planted = sticky / "planted";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    _exit(BecomeUser(kNobody) && symlink(real.c_str(), planted.c_str()) == 0
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  for (const auto& [folder, asked] :
       {std::pair{planted, false}, std::pair{real, true}}) {
    SCOPED_TRACE(folder);
    setenv(kMuxDirVariable, folder.c_str(), 1);
    int number = 0x2F;
    RegisterSet in = WithAx(0x5100);
    RegisterSet out;
    CallInterrupt(number, in, out);
    EXPECT_EQ(out.ax, asked ? 0x5101 : 0x5100);
    EXPECT_EQ(Log(0x51).size(), asked ? 1u : 0u);
  }
}

TEST_F(InterruptTest, OnlyAResidentOfOurUserOrRootIsTrusted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as other users";
  const struct {
    uid_t caller, resident;
    bool trusted;
    std::uint8_t id;
  } kCases[] = {{0, kNobody, false, 0x31},
                {kNobody, kNobody, true, 0x32},
                {kNobody, 0, true, 0x33},
                {kNobody, kNobody - 1, false, 0x34}};
  for (auto [caller, resident, trusted, id] : kCases) {
    SCOPED_TRACE("caller " + std::to_string(caller) + ", resident " +
                 std::to_string(resident));
    StartResident(id, {}, resident);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (!BecomeUser(caller)) _exit(2);
      RegisterSet in = WithAx(static_cast<std::uint16_t>(id << 8));
      int number = 0x2F;
      RegisterSet out;
      CallInterrupt(number, in, out);
      _exit(out.ax == (id << 8 | 1) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), trusted ? 0 : 1);
  }
}

}  // namespace
}  // namespace echoback
