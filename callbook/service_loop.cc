#include "callbook/service_loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>

#include "callbook/diagnostics.h"
#include "callbook/resident.h"
#include "platform/mux_wire.h"

namespace echoback::callbook {

namespace {

using Clock = std::chrono::steady_clock;

// After a failed accept (out of descriptors, say) the listening socket stays
// readable; accepting pauses this long rather than spinning.
constexpr std::chrono::milliseconds kAcceptPause{200};

// Waking a sleeping thread costs tens of microseconds, more on a virtual
// machine: longer than a whole exchange. While exchanges follow closely, the
// loop goes on polling without sleeping for this long after the last event.
constexpr std::chrono::microseconds kBusyPolling{200};

// Holds a whole lookup request frame (36 + 507 + n + 600 bytes).
constexpr std::size_t kFirstRead = 4096;

sigset_t ServiceSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  return signals;
}

void BlockSignals(const sigset_t& signals) {
  int error = pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  if (error != 0) {
    errno = error;
    throw SystemError("pthread_sigmask");
  }
}

// The uid of the process at the other end of `fd`; nullopt when unknown.
std::optional<uid_t> PeerUid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return std::nullopt;
  }
  return credentials.uid;
}

// What a reload thread shares with the service. The thread holds it too,
// so that a service ended during a reload stuck in the kernel can leave
// the thread behind without freeing what it will still write.
struct Reload {
  explicit Reload(const std::vector<std::string>& files) : paths(files) {
    done_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (done_fd < 0) throw SystemError("eventfd");
  }
  Reload(const Reload&) = delete;
  Reload& operator=(const Reload&) = delete;
  ~Reload() { CloseLogged(done_fd, "eventfd"); }

  const std::vector<std::string> paths;
  int done_fd = -1;  // signalled when the thread has finished
  // Written by the thread only while it runs; read after done_fd.
  std::optional<LoadResult> loaded;
  std::string error;
};

// One client's exchange: the request frame is read to its announced length,
// then the reply frame written out. The first read asks for more than a
// header, so that a lookup frame that has arrived whole takes one read;
// bytes past the frame are ignored.
// `held` counts the connections of the client's user; the client is one of
// them while it lives.
class Client {
 public:
  Client(int fd, std::size_t& held)
      : fd_(fd), deadline_(Clock::now() + kClientTimeLimit), held_(held) {
    ++held_;
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() {
    --held_;
    CloseLogged(fd_, "a client connection");
  }

  int fd() const { return fd_; }
  Clock::time_point deadline() const { return deadline_; }
  short events() const { return reply_.empty() ? POLLIN : POLLOUT; }

  // Moves the exchange on; false once it has ended, well or not.
  bool Progress(std::uint8_t id, const Callbook& callbook) {
    if (reply_.empty() && !Receive(id, callbook)) return false;
    if (reply_.empty()) return true;
    while (sent_ < reply_.size()) {
      ssize_t count =
          send(fd_, reply_.data() + sent_, reply_.size() - sent_, MSG_NOSIGNAL);
      if (count >= 0) {
        sent_ += static_cast<std::size_t>(count);
      } else if (errno == EAGAIN) {
        return true;
      } else if (errno != EINTR) {
        return false;
      }
    }
    return false;
  }

 private:
  bool Receive(std::uint8_t id, const Callbook& callbook) {
    while (true) {
      if (!body_known_ && frame_.size() >= kMuxHeaderSize) {
        std::optional<std::size_t> body = MuxRequestBodySize(
            std::string_view(frame_).substr(0, kMuxHeaderSize));
        if (!body) return false;
        wanted_ = kMuxHeaderSize + *body;
        body_known_ = true;
      }
      if (body_known_ && frame_.size() >= wanted_) {
        std::optional<MuxRequest> request =
            DecodeMuxRequest(std::string_view(frame_).substr(0, wanted_));
        if (!request) return false;
        reply_ = EncodeMuxReply(AnswerRequest(*request, id, callbook));
        return true;
      }
      std::size_t filled = frame_.size();
      std::size_t room = (body_known_ ? wanted_ : kFirstRead) - filled;
      frame_.resize(filled + room);
      ssize_t count = recv(fd_, frame_.data() + filled, room, 0);
      frame_.resize(filled + std::max<ssize_t>(count, 0));
      if (count == 0) return false;
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return errno == EAGAIN;
    }
  }

  int fd_;
  Clock::time_point deadline_;
  std::size_t& held_;
  std::string frame_;
  bool body_known_ = false;
  std::size_t wanted_ = 0;
  std::string reply_;
  std::size_t sent_ = 0;
};

class Service {
 public:
  Service(int listen_fd, std::uint8_t id, const std::vector<std::string>& paths,
          LoadResult loaded, bool allow_shrink)
      : listen_fd_(listen_fd),
        id_(id),
        allow_shrink_(allow_shrink),
        loaded_(std::move(loaded)),
        reload_(std::make_shared<Reload>(paths)) {
    sigset_t signals = ServiceSignals();
    signal_fd_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signal_fd_ < 0) throw SystemError("signalfd");
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  ~Service() {
    // A reload may be stuck in the kernel (a hung mount): the process ends
    // without waiting for it.
    if (reloader_.joinable()) reloader_.detach();
    CloseLogged(signal_fd_, "signalfd");
  }

  int Run() {
    while (true) {
      std::vector<pollfd> polled = {{signal_fd_, POLLIN, 0},
                                    {reload_->done_fd, POLLIN, 0}};
      Clock::time_point now = Clock::now();
      bool accepting = clients_.size() < kMostClients && now >= accept_resumes_;
      if (accepting) polled.push_back({listen_fd_, POLLIN, 0});
      std::size_t first_client = polled.size();
      Clock::time_point wake =
          now < accept_resumes_ ? accept_resumes_ : Clock::time_point::max();
      for (const Client& client : clients_) {
        polled.push_back({client.fd(), client.events(), 0});
        wake = std::min(wake, client.deadline());
      }
      int timeout = now - last_event_ < kBusyPolling ? 0 : TimeoutMs(now, wake);
      int result = poll(polled.data(), polled.size(), timeout);
      if (result < 0) {
        if (errno == EINTR) continue;
        throw SystemError("poll");
      }
      if (result > 0) last_event_ = Clock::now();
      if (polled[0].revents != 0) {
        if (int stop = TakeSignals(); stop != 0) return stop;
      }
      if (polled[1].revents != 0) FinishReload();
      ServeClients(polled, first_client);
      if (accepting && polled[2].revents != 0) Accept();
    }
  }

 private:
  static int TimeoutMs(Clock::time_point now, Clock::time_point wake) {
    if (wake == Clock::time_point::max()) return -1;
    if (wake <= now) return 0;
    // Rounded up, so that a deadline is past when poll returns.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
    return static_cast<int>(std::min<std::int64_t>(ms.count(), 60'000));
  }

  // Clients were polled in list order; new ones are only added after this.
  void ServeClients(const std::vector<pollfd>& polled, std::size_t first) {
    Clock::time_point now = Clock::now();
    std::size_t index = first;
    for (auto it = clients_.begin(); it != clients_.end(); ++index) {
      bool keep = true;
      if (polled[index].revents != 0) {
        keep = it->Progress(id_, loaded_.callbook);
      }
      if (keep && now >= it->deadline()) keep = false;
      it = keep ? std::next(it) : clients_.erase(it);
    }
  }

  // At most kMostClients connections a round, so that a user who connects
  // as fast as connections are closed cannot keep the loop from the rest.
  void Accept() {
    for (std::size_t round = 0;
         round < kMostClients && clients_.size() < kMostClients; ++round) {
      int fd =
          accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        std::optional<uid_t> uid = PeerUid(fd);
        if (!uid || held_by_user_[*uid] >= kMostClientsPerUser) {
          CloseLogged(fd, "a client connection");
          continue;
        }
        // The client usually has sent its request by now: serving it at
        // once saves a round through poll.
        clients_.emplace_back(fd, held_by_user_[*uid]);
        if (!clients_.back().Progress(id_, loaded_.callbook)) {
          clients_.pop_back();
        }
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN) {
        LogLine(SystemError("accept").what());
        accept_resumes_ = Clock::now() + kAcceptPause;
      }
      return;
    }
  }

  // Returns the stopping signal, or 0 when none came.
  int TakeSignals() {
    signalfd_siginfo info;
    while (true) {
      ssize_t count = read(signal_fd_, &info, sizeof info);
      if (count < 0 && errno == EINTR) continue;
      if (count != sizeof info) return 0;
      if (info.ssi_signo != SIGHUP) return static_cast<int>(info.ssi_signo);
      StartReload();
    }
  }

  // A SIGHUP during a reload asks for one more once it ends, since the
  // files may have changed after the running one read them.
  void StartReload() {
    if (reloader_.joinable()) {
      reload_again_ = true;
      return;
    }
    LogLine("reloading on SIGHUP");
    reload_->error.clear();
    reloader_ = std::thread([reload = reload_] {
      try {
        reload->loaded = LoadCallbookFiles(reload->paths);
      } catch (const std::exception& error) {
        reload->error = error.what();
      }
      std::uint64_t one = 1;
      while (write(reload->done_fd, &one, sizeof one) < 0 && errno == EINTR) {
      }
    });
  }

  // A file being rewritten in place (an unpacking archive) reads as a
  // fraction of itself: a reload that would lose more than half of the
  // callsigns is taken for one, unless the operator said that it is meant.
  void FinishReload() {
    std::uint64_t count;
    while (read(reload_->done_fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    reloader_.join();
    std::optional<LoadResult> reloaded = std::move(reload_->loaded);
    reload_->loaded.reset();
    std::string keeping =
        "keeping " + std::to_string(loaded_.callbook.size()) + " callsigns";
    if (!reloaded) {
      LogLine("reload failed, " + keeping + ": " + reload_->error);
    } else if (!allow_shrink_ &&
               reloaded->callbook.size() * 2 < loaded_.callbook.size()) {
      LogLine("reload refused, " + keeping + ": the files now hold " +
              std::to_string(reloaded->callbook.size()) +
              ", less than half (still being written?); --allow-shrink "
              "takes such a reload");
    } else {
      loaded_ = std::move(*reloaded);
      for (const std::string& line : DescribeLoad(loaded_)) LogLine(line);
    }
    if (reload_again_) {
      reload_again_ = false;
      StartReload();
    }
  }

  int listen_fd_;
  std::uint8_t id_;
  bool allow_shrink_;
  LoadResult loaded_;
  int signal_fd_ = -1;
  // Node-based, so that the counts clients refer to stay where they are.
  std::unordered_map<uid_t, std::size_t> held_by_user_;
  std::list<Client> clients_;
  Clock::time_point last_event_;
  Clock::time_point accept_resumes_;
  std::shared_ptr<Reload> reload_;
  std::thread reloader_;
  bool reload_again_ = false;
};

}  // namespace

void HoldReloadSignal() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGHUP);
  BlockSignals(signals);
}

void BlockServiceSignals() { BlockSignals(ServiceSignals()); }

int Serve(int listen_fd, std::uint8_t id, const std::vector<std::string>& paths,
          LoadResult loaded, bool allow_shrink) {
  return Service(listen_fd, id, paths, std::move(loaded), allow_shrink).Run();
}

}  // namespace echoback::callbook
