// Load for a resident on its socket: CLIENTS threads, each making LOOKUPS
// lookups, one connection per lookup as echoback makes them (socket,
// connect, the request frame, the whole reply frame, close). The callsigns
// are drawn from CALLS (one a line); every eighth is made unknown by a
// leading "Q". Frames are the ones echoback sends, encoded before the clock
// starts. Every reply must be a well-formed frame of the right length. With
// --check, each frame is first asked once before the clock starts, and a
// known callsign must be answered with a first name and an unknown one
// without: the timed lookups of both servers then cost the client the same.
// With --pause, each client waits that many microseconds after each lookup,
// as echoback runs ask now and then rather than back to back.
//
//   lookup_load SOCKET CLIENTS LOOKUPS CALLS [--check] [--pause US]
// Prints "lookups N seconds S per_second R wrong W".
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/mux_wire.h"
#include "tests/support/callbookd_harness.h"

namespace {

constexpr std::uint8_t kId = 0x99;
constexpr std::size_t kFramesPerClient = 4096;

struct Lookup {
  std::string call;
  std::string frame;
  bool known;
};

sockaddr_un address;
std::atomic<long> wrong;

int Connect() {
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) std::exit(1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
        0) {
      return fd;
    }
    // A full queue of pending connections: try again, as echoback does.
    close(fd);
    usleep(100);
  }
}

// One exchange; whether the reply frame was whole and, with `check`, right.
bool Ask(const Lookup& lookup, bool check, std::vector<char>& buffer) {
  int fd = Connect();
  bool sent = send(fd, lookup.frame.data(), lookup.frame.size(),
                   MSG_NOSIGNAL) == static_cast<ssize_t>(lookup.frame.size());
  std::size_t got = 0;
  ssize_t part;
  while (sent &&
         (part = recv(fd, buffer.data() + got, buffer.size() - got, 0)) > 0) {
    got += static_cast<std::size_t>(part);
  }
  close(fd);
  std::string_view frame(buffer.data(), got);
  if (got < echoback::kMuxReplyHeaderSize) return false;
  std::optional<std::size_t> body = echoback::MuxReplyBodySize(
      frame.substr(0, echoback::kMuxReplyHeaderSize));
  if (!body || got != echoback::kMuxReplyHeaderSize + *body) return false;
  if (!check) return true;
  std::optional<echoback::MuxReply> reply = echoback::DecodeMuxReply(frame);
  if (!reply) return false;
  std::optional<std::string> name =
      echoback::callbook::FoundFirstName(*reply, lookup.call);
  return lookup.known ? name && !name->empty() : !name;
}

}  // namespace

int main(int argc, char** argv) {
  bool check = false;
  bool usage = argc < 5;
  long pause = 0;
  for (int i = 5; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check") == 0) {
      check = true;
    } else if (std::strcmp(argv[i], "--pause") == 0 && i + 1 < argc) {
      pause = std::atol(argv[++i]);
    } else {
      usage = true;
    }
  }
  if (usage) {
    std::fprintf(stderr,
                 "usage: lookup_load SOCKET CLIENTS LOOKUPS CALLS [--check] "
                 "[--pause US]\n");
    return 2;
  }
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
  int clients = std::atoi(argv[2]);
  long lookups = std::atol(argv[3]);
  std::vector<std::string> calls;
  std::ifstream list(argv[4]);
  for (std::string line; std::getline(list, line);) {
    if (!line.empty()) calls.push_back(line);
  }
  if (calls.empty()) {
    std::fprintf(stderr, "%s: no callsigns\n", argv[4]);
    return 1;
  }

  std::vector<std::vector<Lookup>> work(clients);
  for (int c = 0; c < clients; ++c) {
    std::mt19937 random(c + 1);
    for (std::size_t n = 0; n < kFramesPerClient; ++n) {
      Lookup lookup;
      lookup.known = n % 8 != 0;
      lookup.call = (lookup.known ? "" : "Q") + calls[random() % calls.size()];
      lookup.frame = echoback::EncodeMuxRequest(
          echoback::callbook::LookupRequest(kId, lookup.call));
      work[c].push_back(std::move(lookup));
    }
  }

  if (check) {
    std::vector<char> buffer(echoback::kMuxReplyHeaderSize +
                             echoback::kMuxMaxBlock + 1);
    for (const std::vector<Lookup>& pool : work) {
      for (const Lookup& lookup : pool) wrong += !Ask(lookup, true, buffer);
    }
  }

  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      std::vector<char> buffer(echoback::kMuxReplyHeaderSize +
                               echoback::kMuxMaxBlock + 1);
      long bad = 0;
      for (long n = 0; n < lookups; ++n) {
        bad += !Ask(work[c][n % kFramesPerClient], false, buffer);
        if (pause > 0) usleep(static_cast<useconds_t>(pause));
      }
      wrong += bad;
    });
  }
  for (std::thread& thread : threads) thread.join();
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  long total = lookups * clients;
  std::printf("lookups %ld seconds %.4f per_second %.0f wrong %ld\n", total,
              seconds, total / seconds, wrong.load());
  return wrong == 0 ? 0 : 1;
}
