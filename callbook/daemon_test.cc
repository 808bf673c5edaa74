// End-to-end tests of the real callbookd binary: started on the fixtures in
// testdata/ (hand-written in the real EN.dat layout and as CSV) in a fresh
// socket folder, then asked over its real socket as the verification
// program asks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "callbook/client_connection.h"
#include "callbook/service_threads.h"
#include "callbook/user_places.h"
#include "tests/support/callbookd_fixture.h"
#include "text/version.h"
#include "verify/callbook_protocol.h"

namespace echoback::callbook {
namespace {

using echoback::testing::Exists;
using echoback::testing::WriteBytes;

TEST_F(DaemonTest, AnswersFromBothFormatsOverTheRealSocket) {
  auto daemon = Start({en_dat_, csv_});
  ASSERT_TRUE(daemon->WaitUntilServing(socket_)) << ReadLog(log_);

  std::optional<MuxReply> check = Exchange(socket_, InstallationCheck(kId));
  ASSERT_TRUE(check);
  EXPECT_EQ(check->registers.ax, 0x9901);

  const struct {
    const char* callsign;
    std::optional<std::string> name;
  } cases[] = {
      {"Q1SEND", "JOHN"},      // EN.dat, replaced by the CSV's same name
      {"q2mary", "MARIANNE"},  // the later EN record of the callsign
      {"Q4JEAN", "JEAN-LUC"},    {"Q6CSV", "PAT"},
      {"Q7LONG", "MAXIMILIANU"}, {"Q3CLUB", std::nullopt},  // no first name
      {"Q5TRUNC", std::nullopt}, {"Q8ONLY", std::nullopt},  // malformed
      {"Q9NONE", std::nullopt},  {"Q", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Name(c.callsign), c.name) << c.callsign;
  }
  std::optional<MuxReply> found =
      Exchange(socket_, LookupRequest(kId, "Q6CSV"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->answer_buffer.substr(kAnswerCity.at, 9),
            std::string("Hilltown\0", 9));

  MuxRequest status_request;
  status_request.extended = true;
  status_request.registers.ax = 0x9901;
  status_request.request_block = std::string(1, kStatusRequest);
  status_request.answer_buffer = std::string(100, ' ');
  std::optional<MuxReply> status = Exchange(socket_, status_request);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->answer_buffer.rfind("CALLBOOKD ", 0), 0u);

  struct stat socket_status;
  ASSERT_EQ(stat(socket_.c_str(), &socket_status), 0);
  EXPECT_EQ(socket_status.st_mode & 0777, 0666u);
  std::string log = ReadLog(log_);
  EXPECT_NE(log.find("EN.dat (EN.dat): 5 records, 1 replacing earlier ones; "
                     "skipped 1 records of other types and 1 malformed lines"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("loaded 6 callsigns from 2 files in "), std::string::npos)
      << log;
  EXPECT_NE(log.find("serving multiplex id 99h at " + socket_),
            std::string::npos)
      << log;
}

// CSV read as CSV, names in UTF-8 cut at a character, and the log's word on
// a header and on files that give the callbook little or nothing, at the
// start and at a reload.
TEST_F(DaemonTest, ReadsQuotedCsvAndWarnsOfFilesThatGiveNothing) {
  std::string quoted = (dir_.path() / "quoted.csv").string();
  std::filesystem::copy_file(CALLBOOK_TESTDATA "/quoted.csv", quoted);
  std::string extra = (dir_.path() / "extra.csv").string();
  WriteBytes(extra, "");
  auto daemon = Start({quoted, extra});
  ASSERT_TRUE(daemon->WaitUntilServing(socket_)) << ReadLog(log_);
  EXPECT_EQ(Name("Q1SEND"), "J\xC3\xBCRGEN-BJ");
  EXPECT_EQ(Name("Q2ANNA"), "ANNA");
  EXPECT_EQ(Name("Q3OPEN"), std::nullopt);
  EXPECT_EQ(Name("CALLSIGN"), std::nullopt);
  std::optional<MuxReply> found =
      Exchange(socket_, LookupRequest(kId, "Q1SEND"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->answer_buffer.substr(kAnswerLastName.at, 12),
            std::string("M\xC3\xBCller, Jr\0", 12));
  EXPECT_EQ(found->answer_buffer.substr(kAnswerCity.at, 15),
            std::string("Saint-\xC3\x89tienne\0", 15));
  std::string log = ReadLog(log_);
  EXPECT_NE(log.find("callbookd: " + quoted +
                     " (CSV): 2 records; skipped the header line and 1 "
                     "malformed lines\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("callbookd: warning: " + extra +
                     " is empty: it holds no records\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("warning: " + quoted), std::string::npos) << log;

  WriteBytes(extra + ".new", "Q9A,Al\nQ9B;Bo\nQ9C;Cy\n");
  std::filesystem::rename(extra + ".new", extra);
  daemon->Signal(SIGHUP);
  EXPECT_TRUE(WaitForLog(log_, "callbookd: warning: " + extra +
                                   ": 2 of its 3 lines are malformed\n"))
      << ReadLog(log_);
  EXPECT_EQ(Name("Q9A"), "AL");
}

TEST_F(DaemonTest, ClaimsTheIdGivenAsTheVerificationProgramReadsIt) {
  auto daemon = Start({"--id", "&HC8", csv_});
  std::string socket = MuxSocketPath(mux_dir_, 0xC8);
  ASSERT_TRUE(daemon->WaitUntilServing(socket)) << ReadLog(log_);
  std::optional<MuxReply> check = Exchange(socket, InstallationCheck(0xC8));
  ASSERT_TRUE(check);
  EXPECT_EQ(check->registers.ax, 0xC801);
  // A call for another id is no concern of this resident.
  check = Exchange(socket, InstallationCheck(kId));
  ASSERT_TRUE(check);
  EXPECT_EQ(check->registers.ax, 0x9900);
}

TEST_F(DaemonTest, RefusesUnusableArguments) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"--id", "256", csv_},
       2,
       "--id 256 names no multiplex id from 1 to 255"},
      {{"--id=0.3", csv_}, 2, "names no multiplex id"},
      {{}, 2, "no callbook file given"},
      {{"--bogus", csv_}, 2, "unknown option --bogus"},
      {{"-x", csv_}, 2, "unknown option -x"},
      {{"--allow-shrink=yes", csv_}, 2, "--allow-shrink takes no value"},
      {{csv_, "--id"}, 2, "--id needs a value"},
      {{"--id=", csv_}, 2, "--id needs a value"},
      {{"--id", "abc", csv_},
       2,
       "--id abc is not one number as echoback reads SAMAPI"},
      {{"--id", "12x", csv_}, 2, "--id 12x is not one number"},
      {{"--id", "99h", csv_}, 2, "for the id 99h write &H99"},
      {{"--id", "-3", csv_}, 2, "--id -3 names no multiplex id"},
      {{"--id", "&HFFFF", csv_}, 2, "--id &HFFFF names no multiplex id"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(log_);
    auto daemon = Start(c.args);
    EXPECT_EQ(daemon->WaitForExit(), c.status) << c.message;
    EXPECT_NE(ReadLog(log_).find(c.message), std::string::npos)
        << ReadLog(log_);
    EXPECT_FALSE(Exists(socket_)) << c.message;
  }
}

// --help and --version print and end, whatever else the line holds; a
// refusal prints the usage on standard error.
TEST_F(DaemonTest, AnswersHelpAndVersionWithoutServing) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"--help"},
       0,
       "usage: callbookd [--id ID] [--allow-shrink] FILE...\n",
       ""},
      {{"-h", csv_}, 0, "usage: callbookd ", ""},
      {{"--version"},
       0,
       "callbookd (echoback) " + std::string(kVersion) + "\n",
       ""},
      {{"--id", "&HC8", "--version", csv_}, 0, "callbookd (echoback) ", ""},
      {{"--id", "99h", "--version"}, 2, "", "callbookd: --id 99h "},
  };
  for (const auto& c : cases) {
    Ended run = RunToEnd(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[0];
    EXPECT_EQ(run.out.substr(0, c.out.size()), c.out) << run.out;
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << run.err;
    // A refusal shows the usage below its reason; an answer says nothing
    // else.
    EXPECT_EQ(run.err.find("usage: callbookd") != std::string::npos,
              c.status != 0)
        << run.err;
    EXPECT_FALSE(Exists(mux_dir_)) << c.args[0];
  }
}

TEST_F(DaemonTest, ReloadsOnSighupAndKeepsTheOldDataWhenReloadFails) {
  auto daemon = Start({csv_});
  ASSERT_TRUE(daemon->WaitUntilServing(socket_)) << ReadLog(log_);
  ASSERT_EQ(Name("Q6CSV"), "PAT");

  WriteBytes(csv_, "Q6CSV,Patricia\r\nQ9NEW,Ned\r\n");
  daemon->Signal(SIGHUP);
  ASSERT_TRUE(WaitForLog(log_, "loaded 2 callsigns from 1 file"))
      << ReadLog(log_);
  EXPECT_EQ(Name("Q6CSV"), "PATRICIA");
  EXPECT_EQ(Name("Q9NEW"), "NED");
  EXPECT_EQ(Name("Q1SEND"), std::nullopt);

  std::filesystem::remove(csv_);
  daemon->Signal(SIGHUP);
  ASSERT_TRUE(WaitForLog(
      log_, "reload failed, keeping 2 callsigns: cannot open " + csv_))
      << ReadLog(log_);
  EXPECT_EQ(Name("Q9NEW"), "NED");
  EXPECT_TRUE(daemon->Running());
}

TEST_F(DaemonTest, StopsCleanlyOnSigtermAndSigint) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    std::filesystem::remove(log_);
    auto daemon = Start({csv_});
    ASSERT_TRUE(daemon->WaitUntilServing(socket_)) << ReadLog(log_);
    daemon->Signal(signal_number);
    EXPECT_EQ(daemon->WaitForExit(), 0) << signal_number;
    EXPECT_FALSE(Exists(socket_)) << signal_number;
    EXPECT_NE(
        ReadLog(log_).find(signal_number == SIGTERM ? "stopping on SIGTERM"
                                                    : "stopping on SIGINT"),
        std::string::npos)
        << ReadLog(log_);
  }
}

TEST_F(DaemonTest, SecondInstanceOnALiveSocketIsRefused) {
  auto first = Start({csv_});
  ASSERT_TRUE(first->WaitUntilServing(socket_)) << ReadLog(log_);
  auto second = Start({en_dat_});
  EXPECT_EQ(second->WaitForExit(), 1);
  EXPECT_NE(
      ReadLog(log_).find(socket_ + " is already served by a running process"),
      std::string::npos)
      << ReadLog(log_);
  EXPECT_EQ(Name("Q6CSV"), "PAT");  // still the first one's socket and data
  EXPECT_EQ(Name("Q4JEAN"), std::nullopt);
}

TEST_F(DaemonTest, ReplacesAStaleSocketButNoOtherFile) {
  std::filesystem::create_directory(mux_dir_);
  {
    // What a resident killed without clean-up leaves behind.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address;
    ASSERT_TRUE(UnixSocketAddress(socket_, address));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address),
              0);
    close(fd);
  }
  auto daemon = Start({csv_});
  ASSERT_TRUE(daemon->WaitUntilServing(socket_)) << ReadLog(log_);
  EXPECT_EQ(Name("Q6CSV"), "PAT");
  EXPECT_NE(ReadLog(log_).find("replacing the stale socket " + socket_),
            std::string::npos);
  daemon->Signal(SIGTERM);
  ASSERT_EQ(daemon->WaitForExit(), 0);

  WriteBytes(socket_, "not a socket");
  auto refused = Start({csv_});
  EXPECT_EQ(refused->WaitForExit(), 1);
  EXPECT_NE(ReadLog(log_).find(socket_ + " exists and is not a socket"),
            std::string::npos);
  EXPECT_EQ(echoback::testing::ReadBytes(socket_), "not a socket");
}

TEST_F(DaemonTest, DropsAnIdleClientWithoutDelayingOthers) {
  auto daemon = Start({csv_});
  ASSERT_TRUE(daemon->WaitUntilServing(socket_)) << ReadLog(log_);
  int idle = ConnectClient(socket_);
  int partial = ConnectClient(socket_);
  ASSERT_GE(idle, 0);
  ASSERT_GE(partial, 0);
  std::string header =
      EncodeMuxRequest(LookupRequest(kId, "Q6CSV")).substr(0, 20);
  ASSERT_EQ(send(partial, header.data(), header.size(), MSG_NOSIGNAL), 20);

  // Both stalled clients are still connected while these are answered.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(Name("Q6CSV"), "PAT") << i;

  for (int fd : {idle, partial}) {
    char byte;
    EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "not dropped";
    close(fd);
  }
  EXPECT_EQ(Name("Q6CSV"), "PAT");
}

MuxRequest Marked(MuxRequest request) {
  request.more_calls = true;
  return request;
}

TEST_F(DaemonTest, DropsMalformedFramesAndIgnoresBytesPastAFrame) {
  auto daemon = Start({csv_});
  ASSERT_TRUE(daemon->WaitUntilServing(socket_)) << ReadLog(log_);
  std::string good = EncodeMuxRequest(LookupRequest(kId, "Q6CSV"));
  std::string bad_magic = good;
  bad_magic[0] = 'X';
  std::string too_long = good;
  too_long[34] = 0x02;  // an answer buffer of 128 KiB + 600 bytes
  const struct {
    const char* name;
    std::string bytes;
    bool answered;
  } cases[] = {
      {"bad magic", bad_magic, false},
      {"block above 64 KiB", too_long, false},
      {"bytes after the frame", good + "trailing bytes", true},
      // Requests sent together are answered in turn up to the bad one.
      {"a marked frame, then a malformed one",
       EncodeMuxRequest(Marked(LookupRequest(kId, "Q6CSV"))) + bad_magic, true},
  };
  for (const auto& c : cases) {
    int fd = ConnectClient(socket_);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.bytes.size()));
    std::string reply;
    char buffer[4096];
    ssize_t got;
    while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0)
      reply.append(buffer, got);
    close(fd);
    std::optional<MuxReply> decoded = DecodeMuxReply(reply);
    EXPECT_EQ(decoded.has_value(), c.answered) << c.name;
    if (decoded) {
      EXPECT_EQ(FoundFirstName(*decoded, "Q6CSV"), "PAT") << c.name;
    }
  }
  EXPECT_EQ(Name("Q6CSV"), "PAT");
}

// Sends all of `bytes` on `fd`; false when the connection fails.
bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads one reply frame from `fd`; nullopt when the connection ends first.
std::optional<MuxReply> ReadReply(int fd) {
  std::string frame;
  for (std::size_t wanted = kMuxReplyHeaderSize; frame.size() < wanted;) {
    char buffer[4096];
    ssize_t got =
        recv(fd, buffer, std::min(sizeof buffer, wanted - frame.size()), 0);
    if (got <= 0) return std::nullopt;
    frame.append(buffer, static_cast<std::size_t>(got));
    if (frame.size() == kMuxReplyHeaderSize) {
      std::optional<std::size_t> body = MuxReplyBodySize(frame);
      if (!body) return std::nullopt;
      wanted += *body;
    }
  }
  return DecodeMuxReply(frame);
}

// A run's calls travel on one connection: each marked request is answered
// with the mark and the connection waits for the next, also for requests
// sent together; an unmarked one (what a client of the first form sends) is
// answered without the mark and the connection closed. Each reply carries
// the number of its request on the connection.
TEST_F(DaemonTest, MarkedRequestsShareAConnection) {
  auto daemon = Start({csv_});
  ASSERT_TRUE(daemon->WaitUntilServing(socket_)) << ReadLog(log_);
  int fd = ConnectClient(socket_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, EncodeMuxRequest(Marked(InstallationCheck(kId)))));
  std::optional<MuxReply> check = ReadReply(fd);
  ASSERT_TRUE(check);
  EXPECT_TRUE(check->kept_open);
  EXPECT_EQ(check->registers.ax, 0x9901);
  EXPECT_EQ(check->number, 1);

  std::string two = EncodeMuxRequest(Marked(LookupRequest(kId, "Q6CSV"))) +
                    EncodeMuxRequest(Marked(LookupRequest(kId, "Q1SEND")));
  ASSERT_TRUE(SendAll(fd, two));
  std::uint16_t number = 1;
  for (const char* call : {"Q6CSV", "Q1SEND"}) {
    std::optional<MuxReply> found = ReadReply(fd);
    ASSERT_TRUE(found) << call;
    EXPECT_TRUE(found->kept_open) << call;
    EXPECT_EQ(found->number, ++number) << call;
    EXPECT_EQ(FoundFirstName(*found, call),
              call == std::string("Q6CSV") ? "PAT" : "JOHN");
  }

  // An unmarked request behind a marked one: both answered, then closed.
  ASSERT_TRUE(
      SendAll(fd, EncodeMuxRequest(Marked(LookupRequest(kId, "Q1SEND"))) +
                      EncodeMuxRequest(LookupRequest(kId, "Q6CSV"))));
  std::optional<MuxReply> kept = ReadReply(fd);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->kept_open);
  EXPECT_EQ(FoundFirstName(*kept, "Q1SEND"), "JOHN");
  std::optional<MuxReply> last = ReadReply(fd);
  ASSERT_TRUE(last);
  EXPECT_FALSE(last->kept_open);
  EXPECT_EQ(FoundFirstName(*last, "Q6CSV"), "PAT");
  EXPECT_EQ(last->number, 5);
  char byte;
  EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "closed after the unmarked request";
  close(fd);
}

// A request on the condition "only when present" is answered only when the
// reply to the last request without it reported callbookd present: one
// first on a connection gets no reply, nor does one behind a check of
// another id, and the requests behind them are answered; an unmarked one so
// left ends the connection. A request left unanswered still has its number,
// which the replies after it show.
TEST_F(DaemonTest, RequestsOnTheConditionFollowTheCheckBeforeThem) {
  auto daemon = Start({csv_});
  ASSERT_TRUE(daemon->WaitUntilServing(socket_)) << ReadLog(log_);
  MuxRequest lookup = Marked(LookupRequest(kId, "Q6CSV"));
  lookup.conditional = true;
  int fd = ConnectClient(socket_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(
      SendAll(fd, EncodeMuxRequest(lookup) +
                      EncodeMuxRequest(Marked(InstallationCheck(kId - 1))) +
                      EncodeMuxRequest(lookup) +
                      EncodeMuxRequest(Marked(InstallationCheck(kId))) +
                      EncodeMuxRequest(lookup)));
  std::optional<MuxReply> other = ReadReply(fd);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->registers.ax, (kId - 1) << 8) << "not present";
  EXPECT_EQ(other->number, 2);
  std::optional<MuxReply> check = ReadReply(fd);
  ASSERT_TRUE(check);
  EXPECT_EQ(check->registers.ax, kId << 8 | 0x01);
  EXPECT_EQ(check->number, 4);
  std::optional<MuxReply> found = ReadReply(fd);
  ASSERT_TRUE(found);
  EXPECT_EQ(FoundFirstName(*found, "Q6CSV"), "PAT");
  EXPECT_EQ(found->number, 5);

  lookup.more_calls = false;
  ASSERT_TRUE(SendAll(fd, EncodeMuxRequest(Marked(InstallationCheck(kId - 1))) +
                              EncodeMuxRequest(lookup)));
  ASSERT_TRUE(ReadReply(fd));
  char byte;
  EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "closed, the lookup unanswered";
  close(fd);
}

// A connection kept across a SIGHUP reload is answered from the new data
// once the reload is done; it is kept busy meanwhile, so that the idle limit
// never ends it.
TEST_F(DaemonTest, AKeptConnectionIsAnsweredFromTheReloadedData) {
  auto daemon = Start({csv_});
  ASSERT_TRUE(daemon->WaitUntilServing(socket_)) << ReadLog(log_);
  int fd = ConnectClient(socket_);
  ASSERT_GE(fd, 0);
  std::string frame = EncodeMuxRequest(Marked(LookupRequest(kId, "Q6CSV")));
  auto ask = [&]() -> std::optional<std::string> {
    if (!SendAll(fd, frame)) return std::nullopt;
    std::optional<MuxReply> reply = ReadReply(fd);
    if (!reply || !reply->kept_open) return std::nullopt;
    return FoundFirstName(*reply, "Q6CSV");
  };
  ASSERT_EQ(ask(), "PAT");
  WriteBytes(csv_, "Q6CSV,Patricia\r\nQ1SEND,John\r\n");
  daemon->Signal(SIGHUP);
  std::optional<std::string> name;
  for (auto end = std::chrono::steady_clock::now() + kHarnessWait;
       std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    name = ask();
    if (name != "PAT") break;
  }
  EXPECT_EQ(name, "PATRICIA") << ReadLog(log_);
  close(fd);
}

std::uint64_t CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  std::uint64_t ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stoull(field);
  }
  return ticks;
}

// The time limit counts from the last reply, so that a run pausing between
// its calls keeps its connection; one that then sends nothing is dropped
// all the same. Meanwhile the service sleeps: a kept connection waiting
// costs no CPU.
TEST_F(DaemonTest, AKeptConnectionIsDroppedOnlyAfterAnIdleSecond) {
  auto daemon = Start({csv_});
  ASSERT_TRUE(daemon->WaitUntilServing(socket_)) << ReadLog(log_);
  int fd = ConnectClient(socket_);
  ASSERT_GE(fd, 0);
  std::string frame = EncodeMuxRequest(Marked(LookupRequest(kId, "Q6CSV")));
  std::uint64_t ticks_before = CpuTicks(daemon->pid());
  // Three pauses of half the limit: the connection outlives the limit.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(SendAll(fd, frame)) << i;
    std::optional<MuxReply> reply = ReadReply(fd);
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(FoundFirstName(*reply, "Q6CSV"), "PAT");
    std::this_thread::sleep_for(std::chrono::milliseconds(kClientTimeLimit) /
                                2);
  }
  std::uint64_t ticks = CpuTicks(daemon->pid()) - ticks_before;
  // A service that spun would have used about the whole 1.5 s.
  EXPECT_LT(ticks, static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK) / 2));
  char byte;
  EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "an idle connection is dropped";
  close(fd);
}

std::size_t ThreadCount(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
  }
  return 0;
}

// Each connection is served on a thread of its own while it lasts, so that
// connections held at once are all answered, in any order; once they have
// ended, the threads beyond the few kept for the next clients end too, so
// that a busy hour leaves no threads behind.
TEST_F(DaemonTest, ConnectionsHeldAtOnceAreServedAndTheirThreadsGo) {
  auto daemon = Start({csv_});
  ASSERT_TRUE(daemon->WaitUntilServing(socket_)) << ReadLog(log_);
  // The main thread and the kept service threads, once all have started.
  const std::size_t idle_threads = 1 + kServiceThreads;
  auto started = std::chrono::steady_clock::now() + kHarnessWait;
  while (ThreadCount(daemon->pid()) < idle_threads &&
         std::chrono::steady_clock::now() < started) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(ThreadCount(daemon->pid()), idle_threads);
  std::string frame = EncodeMuxRequest(Marked(LookupRequest(kId, "Q6CSV")));
  std::vector<int> held;
  for (std::size_t i = 0; i < kMostClientsPerUser; ++i) {
    held.push_back(ConnectClient(socket_));
    ASSERT_GE(held.back(), 0) << i;
    ASSERT_TRUE(SendAll(held.back(), frame)) << i;
  }
  // The last first: its thread is not the one that took the first.
  for (auto fd = held.rbegin(); fd != held.rend(); ++fd) {
    std::optional<MuxReply> reply = ReadReply(*fd);
    ASSERT_TRUE(reply);
    EXPECT_EQ(FoundFirstName(*reply, "Q6CSV"), "PAT");
  }
  EXPECT_GT(ThreadCount(daemon->pid()), idle_threads);
  for (int fd : held) close(fd);
  auto end = std::chrono::steady_clock::now() + kHarnessWait;
  while (ThreadCount(daemon->pid()) > idle_threads &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ThreadCount(daemon->pid()), idle_threads);
  EXPECT_EQ(Name("Q6CSV"), "PAT");
}

// The service manager's socket is used as it is: no folder created, no
// socket of callbookd's own, the file left at the end; SIGHUP and SIGTERM
// work as ever.
TEST_F(DaemonTest, ServesASocketPassedByAServiceManager) {
  std::string passed = (dir_.path() / "passed.sock").string();
  auto daemon = StartPassed(passed, {csv_});
  ASSERT_TRUE(daemon->WaitUntilServing(passed)) << ReadLog(log_);
  EXPECT_EQ(Name("Q6CSV", passed), "PAT");

  WriteBytes(csv_, "Q6CSV,Patricia\r\nQ1SEND,John\r\n");
  daemon->Signal(SIGHUP);
  ASSERT_TRUE(WaitForLog(log_, "loaded 2 callsigns from 1 file"))
      << ReadLog(log_);
  EXPECT_EQ(Name("Q6CSV", passed), "PATRICIA");

  daemon->Signal(SIGTERM);
  EXPECT_EQ(daemon->WaitForExit(), 0);
  EXPECT_TRUE(Exists(passed));  // the service manager's to remove
  EXPECT_FALSE(Exists(mux_dir_));
  EXPECT_NE(ReadLog(log_).find("on the socket passed by the service manager"),
            std::string::npos);
}

TEST_F(DaemonTest, RefusesAPassedDescriptorItCannotServe) {
  const struct {
    std::vector<std::string> options;
    std::string message;
  } cases[] = {
      {{"--kind", "unlistened"}, "is not a listening Unix stream socket"},
      {{"--kind", "datagram"}, "is not a listening Unix stream socket"},
      {{"--kind", "tcp"}, "is not a listening Unix stream socket"},
      {{"--fds", "2"},
       "expected one socket from the service manager, got "
       "LISTEN_FDS=2"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(log_);
    std::string passed = (dir_.path() / "passed.sock").string();
    std::filesystem::remove(passed);
    auto daemon = StartPassed(passed, {csv_}, c.options);
    EXPECT_EQ(daemon->WaitForExit(), 2) << c.message;
    EXPECT_NE(ReadLog(log_).find(c.message), std::string::npos)
        << ReadLog(log_);
    EXPECT_FALSE(Exists(mux_dir_));
  }
}

// A file rewritten in place is read half-written by a reload at the wrong
// moment; a reload keeping less than half of the callsigns is refused
// unless --allow-shrink says that it is meant.
TEST_F(DaemonTest, AReloadLosingMoreThanHalfTheCallsignsIsRefused) {
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "Q" + std::to_string(i) + "AB,Name\n";
  WriteBytes(csv_, ten);
  auto daemon = Start({csv_});
  ASSERT_TRUE(daemon->WaitUntilServing(socket_)) << ReadLog(log_);
  const struct {
    std::string bytes;
    bool taken;
    std::size_t held;  // callsigns served afterwards
  } steps[] = {
      {ten.substr(0, ten.find("Q4")), false, 10},   // cut after 4 lines
      {ten.substr(0, ten.find("Q5")), true, 5},     // half is no loss of more
      {"Q0AB,Name Q1AB,Name Q2AB,Name", false, 5},  // no line ends at all
      {"", false, 5},
  };
  for (const auto& step : steps) {
    WriteBytes(csv_, step.bytes);
    std::filesystem::resize_file(log_, 0);  // the daemon appends
    daemon->Signal(SIGHUP);
    std::string expected =
        step.taken ? "loaded " + std::to_string(step.held) + " callsigns"
                   : "reload refused, keeping " + std::to_string(step.held) +
                         " callsigns: the files now hold";
    ASSERT_TRUE(WaitForLog(log_, expected)) << ReadLog(log_);
    EXPECT_EQ(Name("Q9AB"), step.held == 10 ? std::optional<std::string>("NAME")
                                            : std::nullopt);
    EXPECT_EQ(Name("Q0AB"), "NAME");
  }

  daemon->Signal(SIGTERM);
  ASSERT_EQ(daemon->WaitForExit(), 0);
  WriteBytes(csv_, ten);
  auto allowing = Start({"--allow-shrink", csv_});
  ASSERT_TRUE(allowing->WaitUntilServing(socket_)) << ReadLog(log_);
  WriteBytes(csv_, "Q0AB,Name\n");
  allowing->Signal(SIGHUP);
  ASSERT_TRUE(WaitForLog(log_, "loaded 1 callsigns")) << ReadLog(log_);
  EXPECT_EQ(Name("Q1AB"), std::nullopt);
  EXPECT_EQ(Name("Q0AB"), "NAME");
}

}  // namespace
}  // namespace echoback::callbook
