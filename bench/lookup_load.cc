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
// as echoback runs ask now and then rather than back to back. With --run,
// a lookup sends the frames a run of echoback sends on its new connection
// for its first message (the installation check, then request 03h and the
// lookup request on the condition "only when present", all three marked
// "more calls may follow", in one write) and reads the three replies before
// it closes; the peer's credentials are read after the connection, as
// echoback reads them before it sends.
//
//   lookup_load SOCKET CLIENTS LOOKUPS CALLS [--check] [--pause US] [--run]
// Prints "lookups N seconds S per_second R wrong W median_us M", M the
// median time of a lookup, from its socket() to its last reply byte.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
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
#include "verify/callbook_protocol.h"

namespace {

constexpr std::uint8_t kId = 0x99;
constexpr std::size_t kFramesPerClient = 4096;

struct Lookup {
  std::string call;
  std::string frames;
  std::size_t reply_size;  // of all the replies together
  bool known;
};

sockaddr_un address;
std::atomic<long> wrong;

bool run_frames = false;

int Connect() {
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) std::exit(1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
        0) {
      if (run_frames) {
        ucred peer;
        socklen_t size = sizeof peer;
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size);
      }
      return fd;
    }
    // A full queue of pending connections: try again, as echoback does.
    close(fd);
    usleep(100);
  }
}

// The frames of `lookup` and the size of their replies.
void Encode(Lookup& lookup) {
  echoback::MuxRequest request =
      echoback::callbook::LookupRequest(kId, lookup.call);
  lookup.frames.clear();
  lookup.reply_size = 0;
  if (run_frames) {
    echoback::MuxRequest check = echoback::callbook::InstallationCheck(kId);
    echoback::MuxRequest status;
    status.extended = true;
    status.registers.ax = request.registers.ax;
    status.request_block = std::string(1, echoback::kStatusRequest);
    status.answer_buffer = std::string(100, ' ');
    for (echoback::MuxRequest* call : {&check, &status, &request}) {
      call->more_calls = true;
      call->conditional = call != &check;
      lookup.frames += echoback::EncodeMuxRequest(*call);
      lookup.reply_size +=
          echoback::kMuxReplyHeaderSize + call->answer_buffer.size();
    }
  } else {
    lookup.frames = echoback::EncodeMuxRequest(request);
    lookup.reply_size =
        echoback::kMuxReplyHeaderSize + request.answer_buffer.size();
  }
}

// One exchange; whether the reply frames were whole and, with `check`,
// the lookup's right.
bool Ask(const Lookup& lookup, bool check, std::vector<char>& buffer) {
  int fd = Connect();
  bool sent = send(fd, lookup.frames.data(), lookup.frames.size(),
                   MSG_NOSIGNAL) == static_cast<ssize_t>(lookup.frames.size());
  // A kept connection stays open: the replies end where their sizes say.
  std::size_t got = 0;
  ssize_t part;
  while (sent && got < lookup.reply_size &&
         (part = recv(fd, buffer.data() + got, buffer.size() - got, 0)) > 0) {
    got += static_cast<std::size_t>(part);
  }
  close(fd);
  if (got != lookup.reply_size) return false;
  std::string_view frame(buffer.data(), got);
  // The lookup's reply is the last.
  std::size_t last =
      got - echoback::kMuxReplyHeaderSize - echoback::kLookupAnswerSize;
  for (std::size_t at = 0; at < got;) {
    std::optional<std::size_t> body = echoback::MuxReplyBodySize(
        frame.substr(at, echoback::kMuxReplyHeaderSize));
    if (!body) return false;
    at += echoback::kMuxReplyHeaderSize + *body;
    if (at > got) return false;
  }
  if (!check) return true;
  std::optional<echoback::MuxReply> reply =
      echoback::DecodeMuxReply(frame.substr(last));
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
    } else if (std::strcmp(argv[i], "--run") == 0) {
      run_frames = true;
    } else if (std::strcmp(argv[i], "--pause") == 0 && i + 1 < argc) {
      pause = std::atol(argv[++i]);
    } else {
      usage = true;
    }
  }
  if (usage) {
    std::fprintf(stderr,
                 "usage: lookup_load SOCKET CLIENTS LOOKUPS CALLS [--check] "
                 "[--pause US] [--run]\n");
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
      Encode(lookup);
      work[c].push_back(std::move(lookup));
    }
  }

  if (check) {
    std::vector<char> buffer(
        4 * (echoback::kMuxReplyHeaderSize + echoback::kMuxMaxBlock));
    for (const std::vector<Lookup>& pool : work) {
      for (const Lookup& lookup : pool) wrong += !Ask(lookup, true, buffer);
    }
  }

  using Clock = std::chrono::steady_clock;
  std::vector<std::vector<double>> times(clients);
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      std::vector<char> buffer(
          4 * (echoback::kMuxReplyHeaderSize + echoback::kMuxMaxBlock));
      times[c].reserve(static_cast<std::size_t>(lookups));
      long bad = 0;
      for (long n = 0; n < lookups; ++n) {
        auto asked = Clock::now();
        bad += !Ask(work[c][n % kFramesPerClient], false, buffer);
        times[c].push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - asked)
                .count());
        if (pause > 0) usleep(static_cast<useconds_t>(pause));
      }
      wrong += bad;
    });
  }
  for (std::thread& thread : threads) thread.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (const std::vector<double>& client : times) {
    all.insert(all.end(), client.begin(), client.end());
  }
  std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
  long total = lookups * clients;
  std::printf(
      "lookups %ld seconds %.4f per_second %.0f wrong %ld median_us "
      "%.1f\n",
      total, seconds, total / seconds, wrong.load(), all[all.size() / 2]);
  return wrong == 0 ? 0 : 1;
}
