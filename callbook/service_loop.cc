#include "callbook/service_loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "callbook/diagnostics.h"
#include "callbook/resident.h"
#include "platform/mux_wire.h"
#include "verify/callbook_protocol.h"

namespace echoback::callbook {

namespace {

using Clock = std::chrono::steady_clock;

// After a failed accept (out of descriptors, say) the listening socket stays
// readable; accepting pauses this long rather than spinning.
constexpr std::chrono::milliseconds kAcceptPause{200};

constexpr std::size_t kClientsPerThread = kMostClients / kServiceThreads;

// Holds the requests a lookup sends together: 03h (36 + 1 + 100 bytes) and
// the lookup request (36 + 507 + n + 600).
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

// An eventfd; throws when none can be had.
int MakeEventFd() {
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw SystemError("eventfd");
  return fd;
}

void SignalEventFd(int fd) {
  std::uint64_t one = 1;
  while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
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
  explicit Reload(const std::vector<std::string>& files)
      : paths(files), done_fd(MakeEventFd()) {}
  Reload(const Reload&) = delete;
  Reload& operator=(const Reload&) = delete;
  ~Reload() { CloseLogged(done_fd, "eventfd"); }

  const std::vector<std::string> paths;
  const int done_fd;  // signalled when the thread has finished
  // Written by the thread only while it runs; read after done_fd.
  std::optional<LoadResult> loaded;
  std::string error;
};

// What the service threads share: the callbook in service, the count of
// connections per user, and how the service ends.
class Shared {
 public:
  explicit Shared(LoadResult loaded)
      : current_(std::make_shared<const LoadResult>(std::move(loaded))),
        stop_fd_(MakeEventFd()),
        failed_fd_(MakeEventFd()) {}
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  ~Shared() {
    CloseLogged(stop_fd_, "eventfd");
    CloseLogged(failed_fd_, "eventfd");
  }

  // The callbook to answer from; a reload replaces it, and the old one goes
  // once the last thread answering from it lets go.
  std::shared_ptr<const LoadResult> Current() {
    std::lock_guard lock(mutex_);
    return current_;
  }
  void Replace(std::shared_ptr<const LoadResult> loaded) {
    std::shared_ptr<const LoadResult> old;
    std::lock_guard lock(mutex_);
    old = std::exchange(current_, std::move(loaded));
  }

  // Takes one of the user's places. A user who holds them all gives up the
  // connection of theirs that has waited longest for its next request (the
  // verification program then asks again on a new one), so that many runs
  // of one user at once are all served while other users keep their
  // places; false when none of the user's connections waits so.
  bool TakePlace(uid_t uid) {
    std::lock_guard lock(mutex_);
    Places& places = by_user_[uid];
    if (places.held >= kMostClientsPerUser) {
      if (places.idle.empty()) return false;
      // Under the lock, so that the descriptor is still that connection's;
      // its thread sees the end and gives the place back.
      shutdown(places.idle.front(), SHUT_RDWR);
      places.idle.erase(places.idle.begin());
    }
    ++places.held;
    return true;
  }
  void GivePlace(uid_t uid, int fd) {
    std::lock_guard lock(mutex_);
    auto it = by_user_.find(uid);
    std::erase(it->second.idle, fd);
    if (--it->second.held == 0) by_user_.erase(it);
  }
  // Whether the connection `fd` of `uid` waits for its next request with
  // nothing of it in hand, and may be given up for another of the user's.
  void SetIdle(uid_t uid, int fd, bool idle) {
    std::lock_guard lock(mutex_);
    std::vector<int>& waiting = by_user_[uid].idle;
    std::erase(waiting, fd);
    if (idle) waiting.push_back(fd);
  }

  // Readable once the service ends: never read, so every thread sees it.
  int stop_fd() const { return stop_fd_; }
  void Stop() { SignalEventFd(stop_fd_); }

  // Readable once a service thread has failed; Failure() says why.
  int failed_fd() const { return failed_fd_; }
  void Fail(std::string why) {
    {
      std::lock_guard lock(mutex_);
      if (failure_.empty()) failure_ = std::move(why);
    }
    SignalEventFd(failed_fd_);
  }
  std::string Failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<const LoadResult> current_;
  struct Places {
    std::size_t held = 0;
    std::vector<int> idle;  // the longest waiting first
  };
  std::unordered_map<uid_t, Places> by_user_;
  std::string failure_;
  const int stop_fd_;
  const int failed_fd_;
};

// One client's connection: request frames read to their announced length,
// each answered by a reply frame, but for a request on the condition "only
// when present" that follows a reply that did not report presence. Each reply
// carries the number of its request on the connection. The first
// read asks for more than a header, so that the frames of a lookup that have
// arrived whole take one read. What follows an unmarked frame is ignored, since
// the connection closes after its reply; after a marked one it is the start of
// the next frame.
class Client {
 public:
  Client(int fd, uid_t uid, Shared& shared)
      : fd_(fd),
        uid_(uid),
        shared_(shared),
        deadline_(Clock::now() + kClientTimeLimit) {}
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() {
    shared_.GivePlace(uid_, fd_);
    CloseLogged(fd_, "a client connection");
  }

  int fd() const { return fd_; }
  Clock::time_point deadline() const { return deadline_; }
  bool writing() const { return sent_ < reply_.size(); }

  enum class Step { kWaiting, kAnswered, kEnded };

  // Moves the exchange on by one round, the requests in hand answered and
  // their replies sent, as far as that goes without waiting: kAnswered when
  // they went out whole and the connection waits for the next request (with
  // a new deadline), kWaiting when it waits for the peer in the middle of
  // one, kEnded once the connection is done, well or not. The requests that
  // come meanwhile wait for the next round, so that a client that never
  // stops sending cannot keep the thread from its other clients.
  Step Progress(std::uint8_t id, const Callbook& callbook) {
    if (idle_) {
      idle_ = false;
      shared_.SetIdle(uid_, fd_, false);
    }
    if (!writing()) {
      std::optional<bool> received = Receive(id, callbook);
      if (!received) return Step::kEnded;
      if (!*received) return Step::kWaiting;
    }
    if (!Send()) return Step::kEnded;
    if (writing()) return Step::kWaiting;
    if (!keep_open_) return Step::kEnded;
    deadline_ = Clock::now() + kClientTimeLimit;
    reply_.clear();
    sent_ = 0;
    if (frame_.empty()) {
      idle_ = true;
      shared_.SetIdle(uid_, fd_, true);
    }
    return Step::kAnswered;
  }

 private:
  // Answers the request in hand when it has come whole, appending its reply
  // to reply_: true when answered, false when more bytes must come first,
  // nullopt when it is malformed.
  std::optional<bool> AnswerInHand(std::uint8_t id, const Callbook& callbook) {
    if (!wanted_ && frame_.size() >= kMuxHeaderSize) {
      std::optional<std::size_t> body = MuxRequestBodySize(
          std::string_view(frame_).substr(0, kMuxHeaderSize));
      if (!body) return std::nullopt;
      wanted_ = kMuxHeaderSize + *body;
    }
    if (!wanted_ || frame_.size() < wanted_) return false;
    std::optional<MuxRequest> request =
        DecodeMuxRequest(std::string_view(frame_).substr(0, wanted_));
    if (!request) return std::nullopt;
    number_ = NextMuxCallNumber(number_);
    if (request->conditional && !present_) {
      // Not answered: nothing goes back for it. An unmarked one was the
      // client's last, so the connection ends; a marked one keeps it, and
      // the frames in hand behind it are read on, also when it came first.
      if (!request->more_calls) return std::nullopt;
      keep_open_ = true;
    } else {
      MuxReply reply = AnswerRequest(*request, id, callbook);
      if (!request->conditional) present_ = ReportsPresent(reply.registers.ax);
      keep_open_ = request->more_calls;
      reply.kept_open = keep_open_;
      reply.number = number_;
      reply_ += EncodeMuxReply(reply);
    }
    frame_.erase(0, wanted_);
    wanted_ = 0;
    return true;
  }

  // true once requests are answered in reply_, false when more bytes must
  // come first, nullopt when the connection is to end. Every marked request
  // in hand is answered before the replies go, so that a client that sends
  // several at once gets their replies in one write; a malformed one behind
  // them ends the connection once they have gone. One receive a round: the
  // bytes that come meanwhile wait for the next.
  std::optional<bool> Receive(std::uint8_t id, const Callbook& callbook) {
    bool received = false;
    for (;;) {
      std::optional<bool> answered = AnswerInHand(id, callbook);
      if (answered.value_or(false) && keep_open_) continue;
      if (!reply_.empty()) return true;
      if (!answered) return std::nullopt;
      if (received) return false;
      // Reads only when the bytes in hand hold no whole frame.
      std::size_t filled = frame_.size();
      std::size_t room = std::max(wanted_, filled + kFirstRead) - filled;
      frame_.resize(filled + room);
      ssize_t count = recv(fd_, frame_.data() + filled, room, 0);
      frame_.resize(filled +
                    static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
      if (count == 0) return std::nullopt;
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) {
        if (errno == EAGAIN) return false;
        return std::nullopt;
      }
      received = true;
    }
  }

  // Sends what is left of the reply; false when the connection failed.
  bool Send() {
    while (writing()) {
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
    return true;
  }

  int fd_;
  uid_t uid_;
  Shared& shared_;
  Clock::time_point deadline_;
  std::string frame_;
  std::size_t wanted_ = 0;  // length of the frame in hand once its header is
  bool keep_open_ = false;
  // The number of the last request decoded on the connection, answered or
  // not: the one its reply carries.
  std::uint16_t number_ = 0;
  // The reply to the last request without the condition "only when
  // present" reported the resident present.
  bool present_ = false;
  std::string reply_;
  std::size_t sent_ = 0;
  bool idle_ = false;  // told to shared_ as waiting for the next request
};

// A service thread: its own epoll, on which the listening socket (shared
// with the other threads, each connection waking one of them), its clients
// and the stop event wait. Its clients are kept in the order of their
// deadlines, the earliest first, so that the wait ends at the first.
class Worker {
 public:
  Worker(int listen_fd, std::uint8_t id, Shared& shared)
      : listen_fd_(listen_fd), id_(id), shared_(shared) {
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd_ < 0) throw SystemError("epoll_create1");
    try {
      Watch(shared_.stop_fd(), EPOLLIN, &shared_);
      WatchListener();
    } catch (...) {
      CloseLogged(epoll_fd_, "epoll");
      throw;
    }
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() {
    clients_.clear();
    CloseLogged(epoll_fd_, "epoll");
  }

  // Serves until the service stops; a failure is handed to `shared`.
  void Run() {
    try {
      Loop();
    } catch (const std::exception& error) {
      shared_.Fail(error.what());
    }
  }

 private:
  using Clients = std::list<Client>;

  void Loop() {
    constexpr int kEvents = 64;
    epoll_event events[kEvents];
    for (;;) {
      int count = epoll_wait(epoll_fd_, events, kEvents, Timeout());
      if (count < 0) {
        if (errno == EINTR) continue;
        throw SystemError("epoll_wait");
      }
      std::shared_ptr<const LoadResult> loaded;
      for (int i = 0; i < count; ++i) {
        void* tag = events[i].data.ptr;
        if (tag == &shared_) return;
        if (!loaded) loaded = shared_.Current();
        if (tag == nullptr) {
          Accept(loaded->callbook);
        } else {
          Serve(*static_cast<Clients::iterator*>(tag), loaded->callbook);
        }
      }
      DropLateClients();
      if (!listening_ && Clock::now() >= accept_resumes_ &&
          clients_.size() < kClientsPerThread) {
        WatchListener();
      }
    }
  }

  void Watch(int fd, std::uint32_t events, void* tag) {
    epoll_event event{};
    event.events = events;
    event.data.ptr = tag;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) {
      throw SystemError("epoll_ctl");
    }
  }

  // Exclusive: a connection wakes one waiting thread, not all of them.
  void WatchListener() {
    Watch(listen_fd_, EPOLLIN | EPOLLEXCLUSIVE, nullptr);
    listening_ = true;
  }
  void UnwatchListener() {
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr) != 0) {
      throw SystemError("epoll_ctl");
    }
    listening_ = false;
  }

  // Until the earliest deadline of a client, or of the accept pause; -1,
  // no time-out, when there is none.
  int Timeout() const {
    Clock::time_point now = Clock::now();
    Clock::time_point wake = Clock::time_point::max();
    if (!clients_.empty()) wake = clients_.front().deadline();
    // Paused after a failed accept; a thread whose places are all taken
    // waits for a client to go instead.
    if (!listening_ && accept_resumes_ > now) {
      wake = std::min(wake, accept_resumes_);
    }
    if (wake == Clock::time_point::max()) return -1;
    if (wake <= now) return 0;
    // Rounded up, so that a deadline is past when the wait returns.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
    return static_cast<int>(std::min<std::int64_t>(ms.count(), 60'000));
  }

  void DropLateClients() {
    Clock::time_point now = Clock::now();
    while (!clients_.empty() && clients_.front().deadline() <= now) {
      Forget(clients_.begin());
    }
  }

  void Forget(Clients::iterator it) {
    tags_.erase(it->fd());
    clients_.erase(it);  // closing the descriptor takes it out of epoll
  }

  // `it` is the client's entry in tags_, which its epoll entry points to.
  void Serve(Clients::iterator& it, const Callbook& callbook) {
    bool was_writing = it->writing();
    Client::Step step = it->Progress(id_, callbook);
    if (step == Client::Step::kEnded) {
      Forget(it);
      return;
    }
    if (step == Client::Step::kAnswered) {
      clients_.splice(clients_.end(), clients_, it);
    }
    if (it->writing() != was_writing) {
      epoll_event event{};
      event.events = it->writing() ? EPOLLOUT : EPOLLIN;
      event.data.ptr = &it;
      if (epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, it->fd(), &event) != 0) {
        throw SystemError("epoll_ctl");
      }
    }
  }

  // One connection a wake-up, so that the threads share the connections
  // that arrive together; the socket stays readable while more wait.
  void Accept(const Callbook& callbook) {
    int fd;
    do {
      fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));
    if (fd < 0) {
      if (errno != EAGAIN) {
        // Out of descriptors, say: the socket stays readable, so accepting
        // pauses rather than spinning.
        LogLine(SystemError("accept").what());
        accept_resumes_ = Clock::now() + kAcceptPause;
        UnwatchListener();
      }
      return;
    }
    std::optional<uid_t> uid = PeerUid(fd);
    if (!uid || !shared_.TakePlace(*uid)) {
      CloseLogged(fd, "a client connection");
      return;
    }
    clients_.emplace_back(fd, *uid, shared_);
    Clients::iterator it = std::prev(clients_.end());
    // The client usually has sent its request by now: serving it at once
    // saves a wait, and a connection of one request never reaches epoll.
    Client::Step step = it->Progress(id_, callbook);
    if (step == Client::Step::kEnded) {
      clients_.erase(it);
    } else {
      Clients::iterator& tag = tags_[fd] = it;
      try {
        Watch(fd, it->writing() ? EPOLLOUT : EPOLLIN, &tag);
      } catch (...) {
        Forget(it);
        throw;
      }
    }
    if (clients_.size() >= kClientsPerThread) UnwatchListener();
  }

  int listen_fd_;
  std::uint8_t id_;
  Shared& shared_;
  int epoll_fd_ = -1;
  bool listening_ = false;
  Clock::time_point accept_resumes_;
  Clients clients_;
  // What each client's epoll entry points to: its place in clients_.
  std::unordered_map<int, Clients::iterator> tags_;
};

// The thread that calls Serve: takes the signals and the end of a reload,
// and runs kServiceThreads workers meanwhile.
class Service {
 public:
  Service(int listen_fd, std::uint8_t id, const std::vector<std::string>& paths,
          LoadResult loaded, bool allow_shrink)
      : allow_shrink_(allow_shrink),
        shared_(std::move(loaded)),
        reload_(std::make_shared<Reload>(paths)) {
    sigset_t signals = ServiceSignals();
    signal_fd_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signal_fd_ < 0) throw SystemError("signalfd");
    for (int i = 0; i < kServiceThreads; ++i) {
      workers_.push_back(std::make_unique<Worker>(listen_fd, id, shared_));
    }
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  ~Service() {
    shared_.Stop();
    for (std::thread& thread : threads_) thread.join();
    // A reload may be stuck in the kernel (a hung mount): the process ends
    // without waiting for it.
    if (reloader_.joinable()) reloader_.detach();
    CloseLogged(signal_fd_, "signalfd");
  }

  int Run() {
    for (const auto& worker : workers_) {
      threads_.emplace_back([&worker = *worker] { worker.Run(); });
    }
    while (true) {
      pollfd polled[] = {{signal_fd_, POLLIN, 0},
                         {reload_->done_fd, POLLIN, 0},
                         {shared_.failed_fd(), POLLIN, 0}};
      int result = poll(polled, std::size(polled), -1);
      if (result < 0) {
        if (errno == EINTR) continue;
        throw SystemError("poll");
      }
      if (polled[2].revents != 0) throw std::runtime_error(shared_.Failure());
      if (polled[0].revents != 0) {
        if (int stop = TakeSignals(); stop != 0) return stop;
      }
      if (polled[1].revents != 0) FinishReload();
    }
  }

 private:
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
      SignalEventFd(reload->done_fd);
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
    std::shared_ptr<const LoadResult> current = shared_.Current();
    std::string keeping =
        "keeping " + std::to_string(current->callbook.size()) + " callsigns";
    if (!reloaded) {
      LogLine("reload failed, " + keeping + ": " + reload_->error);
    } else if (!allow_shrink_ &&
               reloaded->callbook.size() * 2 < current->callbook.size()) {
      LogLine("reload refused, " + keeping + ": the files now hold " +
              std::to_string(reloaded->callbook.size()) +
              ", less than half (still being written?); --allow-shrink "
              "takes such a reload");
    } else {
      current.reset();
      auto fresh = std::make_shared<const LoadResult>(std::move(*reloaded));
      shared_.Replace(fresh);
      for (const std::string& line : DescribeLoad(*fresh)) LogLine(line);
    }
    if (reload_again_) {
      reload_again_ = false;
      StartReload();
    }
  }

  bool allow_shrink_;
  Shared shared_;
  int signal_fd_ = -1;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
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
