/*
 * Builds multiplex requests, carries them over a Unix stream socket and reads back what a daemon
 * answered or logged. A test passes a request from InstallationCheck or LookupRequest to Exchange,
 * which opens a new connection for it, and hands the decoded reply to FoundFirstName. The log
 * functions read the file afresh on each call and keep no state between calls.
 */
#include "tests/support/callbookd_harness.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "text/text.h"
#include "verify/callbook_protocol.h"

namespace echoback::callbook {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPollStep{10};

}  // namespace

MuxRequest InstallationCheck(std::uint8_t id) {
  MuxRequest request;
  request.registers.ax = static_cast<std::uint16_t>(id << 8);
  return request;
}

MuxRequest LookupRequest(std::uint8_t id, std::string_view callsign) {
  MuxRequest request;
  request.extended = true;
  // The id goes in the high byte and the function in the low one: id 0xC0 gives 0xC001 here, and
  // 0xC000 in the installation check.
  request.registers.ax = static_cast<std::uint16_t>(id << 8 | 0x01);
  request.request_block = LookupRequestBlock(UpperCase(callsign));
  request.answer_buffer = std::string(kLookupAnswerSize, ' ');
  return request;
}

int ConnectClient(const std::string& path) {
  sockaddr_un address;
  if (!UnixSocketAddress(path, address)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The limit applies to each send or receive, not to an exchange as a whole.
  timeval limit{static_cast<time_t>(kHarnessWait.count()), 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::optional<MuxReply> Exchange(const std::string& path,
                                 const MuxRequest& request) {
  int fd = ConnectClient(path);
  if (fd < 0) return std::nullopt;
  std::string frame = EncodeMuxRequest(request);
  std::string_view rest = frame;
  // A stream socket may take part of the frame, so what was sent is cut from the front until
  // nothing is left.
  while (!rest.empty()) {
    ssize_t sent = send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  std::string reply;
  char buffer[4096];
  // Bytes left in `rest` mean that sending failed, and no reply is read then. Otherwise the reply
  // ends where the peer closes the connection; an error or a timeout also ends it, and the decoder
  // judges what has come so far.
  while (rest.empty()) {
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return DecodeMuxReply(reply);
}

std::optional<std::string> FoundFirstName(const MuxReply& reply,
                                          std::string_view callsign) {
  return FirstNameFromAnswer(reply.answer_buffer, callsign);
}

std::string ReadLog(const std::string& log_path) {
  std::ifstream in(log_path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WaitForLog(const std::string& log_path, std::string_view text) {
  for (auto end = Clock::now() + kHarnessWait; Clock::now() < end;) {
    // Searching the whole log again finds a text that was written in two pieces.
    if (ReadLog(log_path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(kPollStep);
  }
  return false;
}

}  // namespace echoback::callbook
