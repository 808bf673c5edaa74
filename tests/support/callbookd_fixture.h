// The fixture of the end-to-end tests of callbookd: the files of
// callbook/testdata/ copied into a fresh folder, a socket folder in it that
// does not exist yet, and the real binary started there and asked over its
// real socket as the verification program asks. The suite that includes it
// defines CALLBOOKD_PATH, PASS_SOCKET_PATH and CALLBOOK_TESTDATA.
#ifndef ECHOBACK_TESTS_SUPPORT_CALLBOOKD_FIXTURE_H_
#define ECHOBACK_TESTS_SUPPORT_CALLBOOKD_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix_fd.h"
#include "tests/support/callbookd_harness.h"
#include "tests/support/callbookd_process.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace echoback::callbook {

inline constexpr std::uint8_t kId = 0x99;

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

  std::unique_ptr<DaemonProcess> Start(
      const std::vector<std::string>& args,
      const std::string& binary = CALLBOOKD_PATH,
      std::vector<std::pair<std::string, std::string>> environment = {}) {
    return std::make_unique<DaemonProcess>(binary, args, mux_dir_, log_,
                                           std::move(environment));
  }

  // Starts callbookd as a service manager does, on a socket it creates at
  // `socket` and passes as descriptor 3; `options` go to pass_socket.
  std::unique_ptr<DaemonProcess> StartPassed(
      const std::string& socket, const std::vector<std::string>& args,
      std::vector<std::string> options = {},
      const std::string& binary = CALLBOOKD_PATH) {
    options.push_back(socket);
    options.push_back(binary);
    options.insert(options.end(), args.begin(), args.end());
    return Start(options, PASS_SOCKET_PATH);
  }

  struct Ended {
    int status = -1;  // -1: killed, or still running after kChildWait
    std::string out;
    std::string err;
  };
  // Runs callbookd with `args` to its end, ECHOBACK_MUX_DIR the fixture's
  // socket folder and `environment` set, and keeps what it wrote.
  Ended RunToEnd(
      const std::vector<std::string>& args,
      std::vector<std::pair<std::string, std::string>> environment = {}) {
    std::string out = (dir_.path() / "ended.out").string();
    std::string err = (dir_.path() / "ended.err").string();
    environment.emplace_back(kMuxDirVariable, mux_dir_);
    testing::ChildOptions options{.argv = {CALLBOOKD_PATH},
                                  .environment = std::move(environment)};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    UniqueFd out_fd = OpenFd(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    UniqueFd err_fd = OpenFd(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    options.stdout_fd = out_fd.get();
    options.stderr_fd = err_fd.get();
    testing::ChildProcess child(std::move(options));
    std::optional<int> status = child.Wait();
    return {status.value_or(-1), ReadLog(out), ReadLog(err)};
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

  echoback::testing::ScopedTempDir dir_;
  std::string mux_dir_;
  std::string socket_;
  std::string log_;
  std::string en_dat_;
  std::string csv_;
};

}  // namespace echoback::callbook

#endif  // ECHOBACK_TESTS_SUPPORT_CALLBOOKD_FIXTURE_H_
