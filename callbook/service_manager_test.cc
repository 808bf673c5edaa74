// What a service manager hears from the real callbookd: the notifications
// on the socket NOTIFY_SOCKET names (readiness after the first load, a
// reload's start and end, the status, the stop), and, when standard error
// is the stream JOURNAL_STREAM names, log lines that carry their priority
// in place of the program's name.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/posix_fd.h"
#include "tests/support/callbookd_fixture.h"
#include "tests/support/temp_dir.h"

namespace echoback::callbook {
namespace {

using echoback::testing::WriteBytes;

// A datagram socket in the place of the service manager's, bound to
// `name`: a path, or "@" and an abstract name.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& name)
      : name_(name), fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                            name.size() + (name[0] != '@'));
    EXPECT_EQ(bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), size), 0)
        << std::strerror(errno);
  }

  // The next message, or nullopt when none comes within the harness's wait.
  std::optional<std::string> Next() {
    pollfd entry{fd_.get(), POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(kHarnessWait.count() * 1000)) != 1) {
      return std::nullopt;
    }
    char message[4096];
    ssize_t size = recv(fd_.get(), message, sizeof message, 0);
    if (size < 0) return std::nullopt;
    return std::string(message, static_cast<std::size_t>(size));
  }

  const std::string& name() const { return name_; }

 private:
  std::string name_;
  UniqueFd fd_;
};

// What JOURNAL_STREAM holds for the file at `path` as standard error.
std::string StreamOf(const std::string& path) {
  WriteBytes(path, "");
  struct stat status;
  EXPECT_EQ(stat(path.c_str(), &status), 0);
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

TEST_F(DaemonTest, TellsTheServiceManagerWhatItDoes) {
  NotifySocket manager((dir_.path() / "notify").string());
  std::string empty = (dir_.path() / "empty.csv").string();
  WriteBytes(empty, "");
  auto daemon = Start(
      {en_dat_, empty}, CALLBOOKD_PATH,
      {{"NOTIFY_SOCKET", manager.name()}, {"JOURNAL_STREAM", StreamOf(log_)}});
  EXPECT_EQ(manager.Next(), "READY=1\nSTATUS=serving 4 callsigns from " +
                                en_dat_ + ", " + empty + "\n");
  ASSERT_TRUE(daemon->WaitUntilServing(socket_)) << ReadLog(log_);
  std::string log = ReadLog(log_);
  // One prefix, the priority: the journal names the program itself.
  EXPECT_EQ(log.find("callbookd: "), std::string::npos) << log;
  EXPECT_NE(log.find("<6>" + en_dat_ + " (EN.dat): 5 records"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\n<4>warning: " + empty + " is empty"), std::string::npos)
      << log;
  EXPECT_NE(log.find("\n<6>serving multiplex id 99h at "), std::string::npos)
      << log;

  WriteBytes(empty + ".new", "Q6NEW,Ned\n");
  std::filesystem::rename(empty + ".new", empty);
  daemon->Signal(SIGHUP);
  std::optional<std::string> reloading = manager.Next();
  ASSERT_TRUE(reloading);
  EXPECT_TRUE(reloading->starts_with("RELOADING=1\nMONOTONIC_USEC="))
      << *reloading;
  EXPECT_TRUE(
      reloading->ends_with("\nSTATUS=reloading; meanwhile serving 4 "
                           "callsigns from " +
                           en_dat_ + ", " + empty + "\n"))
      << *reloading;
  EXPECT_EQ(manager.Next(), "READY=1\nSTATUS=serving 5 callsigns from " +
                                en_dat_ + ", " + empty + "\n");
  EXPECT_EQ(Name("Q6NEW"), "NED");

  // A reload that fails is told too, until one takes.
  std::filesystem::rename(empty, empty + ".away");
  daemon->Signal(SIGHUP);
  ASSERT_TRUE(manager.Next());
  std::optional<std::string> failed = manager.Next();
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->starts_with("READY=1\nSTATUS=serving 5 callsigns from " +
                                  en_dat_ + ", " + empty +
                                  "; the last reload failed: cannot open " +
                                  empty + ": No such file or directory"))
      << *failed;
  EXPECT_NE(ReadLog(log_).find("\n<3>reload failed, keeping 5 callsigns: "),
            std::string::npos)
      << ReadLog(log_);

  daemon->Signal(SIGTERM);
  EXPECT_EQ(manager.Next(), "STOPPING=1\n");
  EXPECT_EQ(daemon->WaitForExit(), 0);
}

// Without its data yet, or with a file the service may not read, callbookd
// serves what it can, says what is missing and how to mend it, in the log
// and in its status, and takes the file at the next reload.
TEST_F(DaemonTest, ServesWithoutFilesItCannotOpenUntilAReloadCan) {
  NotifySocket manager((dir_.path() / "notify").string());
  std::filesystem::create_directory(dir_.path() / "data");
  std::string en = (dir_.path() / "data" / "EN.dat").string();
  std::string home = "/home/echoback-test-nobody/local.csv";
  auto daemon = Start({en, csv_, "/dev/null", home}, CALLBOOKD_PATH,
                      {{"NOTIFY_SOCKET", manager.name()}});
  const std::string fetch =
      "it does not exist; fetch the licence data with callbookd-update: "
      "systemctl start callbookd-update.service, which reloads callbookd";
  const std::string hidden =
      "it does not exist; callbookd.service sees no /home, /root and "
      "/run/user and a /tmp of its own: keep callbook files elsewhere, such "
      "as /var/lib/callbookd";
  const std::string not_loaded =
      "; not loaded: /dev/null (it is not a "
      "regular file), " +
      home + " (" + hidden + ")";
  EXPECT_EQ(manager.Next(), "READY=1\nSTATUS=serving 3 callsigns from " + csv_ +
                                "; not loaded: " + en + " (" + fetch +
                                "), /dev/null (it is not a regular file), " +
                                home + " (" + hidden + ")\n");
  ASSERT_TRUE(daemon->WaitUntilServing(socket_)) << ReadLog(log_);
  EXPECT_EQ(Name("Q1SEND"), "JOHN");        // from the CSV file
  EXPECT_EQ(Name("Q2MARY"), std::nullopt);  // only in EN.dat
  std::string log = ReadLog(log_);
  EXPECT_NE(log.find("callbookd: not loading " + en + ": " + fetch +
                     "; serving without it until a reload can read it\n"),
            std::string::npos)
      << log;

  std::filesystem::copy_file(CALLBOOK_TESTDATA "/EN.dat", en + ".new");
  std::filesystem::rename(en + ".new", en);
  daemon->Signal(SIGHUP);
  ASSERT_TRUE(manager.Next());  // RELOADING=1
  EXPECT_EQ(manager.Next(), "READY=1\nSTATUS=serving 6 callsigns from " + en +
                                ", " + csv_ + not_loaded + "\n");
  EXPECT_EQ(Name("Q2MARY"), "MARIANNE");
  EXPECT_TRUE(daemon->Running());
}

// An abstract socket; a standard error that is not the journal's stream
// (here JOURNAL_STREAM names another file) keeps the program's name.
TEST_F(DaemonTest, NotifiesAnAbstractSocketAndPrefixesOtherStreams) {
  NotifySocket manager("@echoback-test-" + std::to_string(getpid()));
  auto daemon =
      Start({csv_}, CALLBOOKD_PATH,
            {{"NOTIFY_SOCKET", manager.name()},
             {"JOURNAL_STREAM", StreamOf((dir_.path() / "other").string())}});
  EXPECT_EQ(manager.Next(),
            "READY=1\nSTATUS=serving 3 callsigns from " + csv_ + "\n");
  ASSERT_TRUE(daemon->WaitUntilServing(socket_));
  EXPECT_TRUE(ReadLog(log_).starts_with("callbookd: " + csv_ + " (CSV): "))
      << ReadLog(log_);
}

}  // namespace
}  // namespace echoback::callbook
