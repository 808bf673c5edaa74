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

#include <cstring>
#include <filesystem>
#include <string>

#include "callbook/daemon_harness.h"
#include "tests/temp_dir.h"

namespace echoback::callbook {
namespace {

using echoback::testing::Exists;
using echoback::testing::ScopedTempDir;
using echoback::testing::WriteBytes;

constexpr std::uint8_t kId = 0x99;

class DaemonTest : public ::testing::Test {
 protected:
  DaemonTest()
      : mux_dir_((dir_.path() / "mux").string()),
        socket_(MuxSocketPath(mux_dir_, kId)),
        log_((dir_.path() / "callbookd.log").string()),
        en_dat_((dir_.path() / "EN.dat").string()),
        csv_((dir_.path() / "callbook.csv").string()) {
    std::filesystem::copy_file(CALLBOOK_TESTDATA "/EN.dat", en_dat_);
    std::filesystem::copy_file(CALLBOOK_TESTDATA "/callbook.csv", csv_);
  }

  std::unique_ptr<DaemonProcess> Start(const std::vector<std::string>& args,
                                       int passed_socket = -1) {
    return std::make_unique<DaemonProcess>(CALLBOOKD_PATH, args, mux_dir_, log_,
                                           passed_socket);
  }

  // The first name the lookup would find for `callsign`; nullopt when the
  // answer does not hold it or no answer comes.
  std::optional<std::string> Name(std::string_view callsign,
                                  const std::string& socket = "") {
    std::optional<MuxReply> reply = Exchange(socket.empty() ? socket_ : socket,
                                             LookupRequest(kId, callsign));
    if (!reply) return std::nullopt;
    return FoundFirstName(*reply, callsign);
  }

  ScopedTempDir dir_;
  std::string mux_dir_;
  std::string socket_;
  std::string log_;
  std::string en_dat_;
  std::string csv_;
};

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
  EXPECT_EQ(found->answer_buffer.substr(84, 9), std::string("Hilltown\0", 9));

  MuxRequest status_request;
  status_request.extended = true;
  status_request.registers.ax = 0x9901;
  status_request.request_block = "\x03";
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

TEST_F(DaemonTest, RefusesUnusableArgumentsAndFiles) {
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
      {{csv_, "--id"}, 2, "--id needs a value"},
      {{csv_, en_dat_ + ".missing"}, 1, "cannot open " + en_dat_ + ".missing"},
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
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(),
                 sizeof address.sun_path - 1);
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
  int idle = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int partial = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
  for (int fd : {idle, partial}) {
    ASSERT_EQ(
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval limit{static_cast<time_t>(kHarnessWait.count()), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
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
  };
  for (const auto& c : cases) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(),
                 sizeof address.sun_path - 1);
    ASSERT_EQ(
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval limit{static_cast<time_t>(kHarnessWait.count()), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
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

TEST_F(DaemonTest, ServesASocketPassedByAServiceManager) {
  std::filesystem::create_directory(mux_dir_);
  std::string passed = (dir_.path() / "mux" / "passed.sock").string();
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, passed.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(fd, 16), 0);
  auto daemon = Start({csv_}, fd);
  close(fd);
  ASSERT_TRUE(daemon->WaitUntilServing(passed)) << ReadLog(log_);
  EXPECT_EQ(Name("Q6CSV", passed), "PAT");
  EXPECT_FALSE(Exists(socket_));
  daemon->Signal(SIGTERM);
  EXPECT_EQ(daemon->WaitForExit(), 0);
  EXPECT_TRUE(Exists(passed));  // the service manager's to remove
  EXPECT_NE(ReadLog(log_).find("on the socket passed by the service manager"),
            std::string::npos);
}

}  // namespace
}  // namespace echoback::callbook
