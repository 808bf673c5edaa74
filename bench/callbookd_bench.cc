// Benchmark of callbookd on a callbook the size of the FCC's weekly EN.dat:
// generates the file, starts the real daemon on it and measures the load
// time, the memory held, and lookups per second through the real socket
// (one client, then several at once, then one while a SIGHUP reload runs),
// beside the machine's floor for such exchanges.
// Every answer is checked, so a run with small numbers is a smoke test.
//
//   callbookd_bench [--records N] [--lookups N] [--clients N] [--daemon PATH]
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/callbookd_harness.h"
#include "tests/support/callbookd_process.h"
#include "tests/support/temp_dir.h"

namespace echoback::callbook {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint8_t kId = 0x99;

struct Options {
  std::size_t records = 1'500'000;
  std::size_t lookups = 200'000;
  std::size_t clients = 8;
  std::string daemon = CALLBOOKD_PATH;
};

// Record i's callsign: "Q", a digit, four letters; all distinct up to
// 4,569,760 records.
std::string Callsign(std::size_t i) {
  std::string call = "Q";
  call += static_cast<char>('0' + i % 10);
  i /= 10;
  for (int k = 0; k < 4; ++k, i /= 26) call += static_cast<char>('A' + i % 26);
  return call;
}

std::string FirstName(std::size_t i) {
  static const char* const kNames[] = {
      "JOHN", "MARY ANN", "JEAN-LUC", "PAT", "MAXIMILIAN", "ANA", "BOB", "LEE"};
  return kNames[i % 8];
}

// Lines in the real layout and of about its length (30 fields).
void WriteEnDat(const std::string& path, std::size_t records) {
  std::ofstream out(path, std::ios::binary);
  std::string line;
  for (std::size_t i = 0; i < records; ++i) {
    std::string call = Callsign(i);
    std::string first = FirstName(i);
    std::string id = std::to_string(4'000'000 + i);
    line =
        "EN|" + id + "|||" + call + "|L|L" + id + "|LASTNAME" +
        std::to_string(i % 977) + ", " + first + " Q|" + first + "|Q|LASTNAME" +
        std::to_string(i % 977) + "|||||" + std::to_string(i % 9000 + 1) +
        " MAIN STREET|SPRINGVALE" + std::to_string(i % 313) + "|ZZ|" +
        std::to_string(10000 + i % 89999) + "|||000|00" + id + "|I||||||\r\n";
    out << line;
  }
}

long StatusKilobytes(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) {
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

// Runs `count` lookups of random known callsigns, every eighth an unknown
// one; returns how many answers were wrong or missing.
std::size_t Lookups(const std::string& socket, std::size_t records,
                    std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::size_t wrong = 0;
  for (std::size_t n = 0; n < count; ++n) {
    std::size_t i = random() % records;
    bool known = n % 8 != 0;
    std::string call = known ? "" : "Q";  // an unknown prefix
    call += Callsign(i);
    std::optional<MuxReply> reply = Exchange(socket, LookupRequest(kId, call));
    std::optional<std::string> name;
    if (reply) name = FoundFirstName(*reply, call);
    if (known ? name != FirstName(i) : name.has_value()) ++wrong;
  }
  return wrong;
}

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The machine's floor for one client: the same exchanges against the least
// a server can do, a blocking loop that reads each request frame and sends
// a canned reply of the same size. Returns exchanges per second.
double FloorRate(const std::string& path, std::size_t count) {
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) !=
          0 ||
      listen(listener, 64) != 0) {
    std::perror("floor server");
    std::exit(1);
  }
  MuxRequest request = LookupRequest(kId, "Q1ABCD");
  std::string frame = EncodeMuxRequest(request);
  std::string reply =
      EncodeMuxReply({request.registers, request.answer_buffer});
  std::thread server([&] {
    std::string buffer(frame.size(), '\0');
    for (std::size_t n = 0; n < count; ++n) {
      int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      std::size_t got = 0;
      while (got < frame.size()) {
        ssize_t part = recv(fd, buffer.data() + got, frame.size() - got, 0);
        if (part <= 0) break;
        got += static_cast<std::size_t>(part);
      }
      send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(fd);
    }
  });
  auto start = Clock::now();
  std::size_t answered = 0;
  for (std::size_t n = 0; n < count; ++n) {
    answered += Exchange(path, request).has_value();
  }
  double rate = count / Seconds(start);
  server.join();
  close(listener);
  if (answered != count) {
    std::fprintf(stderr, "floor server: %zu of %zu answered\n", answered,
                 count);
    std::exit(1);
  }
  return rate;
}

int Run(const Options& options) {
  echoback::testing::ScopedTempDir dir;
  std::string en_dat = (dir.path() / "EN.dat").string();
  std::string mux = (dir.path() / "mux").string();
  std::string log = (dir.path() / "callbookd.log").string();
  std::string socket = MuxSocketPath(mux, kId);

  auto start = Clock::now();
  WriteEnDat(en_dat, options.records);
  std::printf("generated EN.dat: %zu records, %.0f MB, in %.2f s\n",
              options.records, std::filesystem::file_size(en_dat) / 1e6,
              Seconds(start));

  start = Clock::now();
  DaemonProcess daemon(options.daemon, {en_dat}, mux, log);
  if (!daemon.WaitUntilServing(socket)) {
    std::fprintf(stderr, "callbookd did not start:\n%s", ReadLog(log).c_str());
    return 1;
  }
  double until_serving = Seconds(start);
  std::string log_text = ReadLog(log);
  std::size_t loaded = log_text.find("loaded ");
  std::printf("start to serving: %.2f s; callbookd says: %s", until_serving,
              log_text.substr(loaded, log_text.find('\n', loaded) - loaded + 1)
                  .c_str());
  std::printf("resident memory: %.1f MB (peak %.1f MB)\n",
              StatusKilobytes(daemon.pid(), "VmRSS") / 1024.0,
              StatusKilobytes(daemon.pid(), "VmHWM") / 1024.0);

  std::printf(
      "floor (a minimal blocking server), one client: %.0f exchanges/s\n",
      FloorRate((dir.path() / "floor.sock").string(), options.lookups));

  std::size_t wrong = 0;
  start = Clock::now();
  wrong += Lookups(socket, options.records, options.lookups, 1);
  std::printf("one client: %.0f lookups/s (%zu lookups)\n",
              options.lookups / Seconds(start), options.lookups);

  std::atomic<std::size_t> wrong_together = 0;
  std::vector<std::thread> threads;
  start = Clock::now();
  for (std::size_t c = 0; c < options.clients; ++c) {
    threads.emplace_back([&, c] {
      wrong_together += Lookups(socket, options.records, options.lookups,
                                static_cast<unsigned>(c + 2));
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::printf("%zu clients at once: %.0f lookups/s in all\n", options.clients,
              options.clients * options.lookups / Seconds(start));
  wrong += wrong_together;

  // Lookups go on while the reload runs; none may fail.
  daemon.Signal(SIGHUP);
  start = Clock::now();
  std::size_t during_reload = 0;
  std::size_t wrong_in_reload = 0;
  while (ReadLog(log).find("loaded ", loaded + 1) == std::string::npos) {
    wrong_in_reload += Lookups(socket, options.records, 100, 99);
    during_reload += 100;
    if (Seconds(start) > kHarnessWait.count()) break;
  }
  std::printf("SIGHUP reload: %zu lookups answered during it, %zu wrong\n",
              during_reload, wrong_in_reload);
  std::printf("resident memory after the reload: %.1f MB (peak %.1f MB)\n",
              StatusKilobytes(daemon.pid(), "VmRSS") / 1024.0,
              StatusKilobytes(daemon.pid(), "VmHWM") / 1024.0);
  wrong += wrong_in_reload;

  daemon.Signal(SIGTERM);
  int status = daemon.WaitForExit();
  std::printf("wrong or missing answers: %zu; exit status %d\n", wrong, status);
  return wrong == 0 && status == 0 ? 0 : 1;
}

}  // namespace
}  // namespace echoback::callbook

int main(int argc, char** argv) {
  echoback::callbook::Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--records")
      options.records = std::stoul(argv[i + 1]);
    else if (option == "--lookups")
      options.lookups = std::stoul(argv[i + 1]);
    else if (option == "--clients")
      options.clients = std::stoul(argv[i + 1]);
    else if (option == "--daemon")
      options.daemon = argv[i + 1];
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  return echoback::callbook::Run(options);
}
