#include "callbook/service_threads.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <optional>
#include <utility>

#include "callbook/diagnostics.h"
#include "platform/peer_uid.h"
#include "platform/system_error.h"

namespace echoback::callbook {

namespace {

// After a failed accept (out of descriptors, say) the listening socket stays
// readable; accepting pauses this long rather than spinning.
constexpr std::chrono::milliseconds kAcceptPause{200};

constexpr std::size_t kClientsPerThread = kMostClients / kServiceThreads;

}  // namespace

Shared::Shared(LoadResult loaded)
    : current_(std::make_shared<const LoadResult>(std::move(loaded))) {}

std::shared_ptr<const LoadResult> Shared::Current() {
  std::lock_guard lock(mutex_);
  return current_;
}

void Shared::Replace(std::shared_ptr<const LoadResult> loaded) {
  // The old callbook, when no thread answers from it any more, is freed
  // after the lock is let go: freeing it takes a while.
  std::shared_ptr<const LoadResult> old;
  std::lock_guard lock(mutex_);
  old = std::exchange(current_, std::move(loaded));
}

bool Shared::TakePlace(uid_t uid) {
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

void Shared::GivePlace(uid_t uid, int fd) {
  std::lock_guard lock(mutex_);
  auto it = by_user_.find(uid);
  std::erase(it->second.idle, fd);
  if (--it->second.held == 0) by_user_.erase(it);
}

void Shared::SetIdle(uid_t uid, int fd, bool idle) {
  std::lock_guard lock(mutex_);
  std::vector<int>& waiting = by_user_[uid].idle;
  std::erase(waiting, fd);
  if (idle) waiting.push_back(fd);
}

void Shared::Fail(std::string why) {
  {
    std::lock_guard lock(mutex_);
    if (failure_.empty()) failure_ = std::move(why);
  }
  failed_.Signal();
}

std::string Shared::Failure() {
  std::lock_guard lock(mutex_);
  return failure_;
}

Seat::Seat(UniqueFd fd, uid_t uid, Shared& shared)
    : client_(std::move(fd)), uid_(uid), shared_(shared) {}

Seat::~Seat() { shared_.GivePlace(uid_, client_.fd()); }

Client::Step Seat::Progress(std::uint8_t id, const Callbook& callbook) {
  if (idle_) {
    idle_ = false;
    shared_.SetIdle(uid_, client_.fd(), false);
  }
  Client::Step step = client_.Progress(id, callbook);
  if (step == Client::Step::kAnswered && !client_.holds_request()) {
    idle_ = true;
    shared_.SetIdle(uid_, client_.fd(), true);
  }
  return step;
}

Worker::Worker(int listen_fd, std::uint8_t id, Shared& shared)
    : listen_fd_(listen_fd),
      id_(id),
      shared_(shared),
      epoll_fd_(epoll_create1(EPOLL_CLOEXEC)) {
  if (!epoll_fd_.valid()) throw SystemError(errno, "epoll_create1");
  Watch(shared_.stop_fd(), EPOLLIN, &shared_);
  WatchListener();
}

void Worker::Run() {
  try {
    Loop();
  } catch (const std::exception& error) {
    shared_.Fail(error.what());
  }
}

void Worker::Loop() {
  constexpr int kEvents = 64;
  epoll_event events[kEvents];
  for (;;) {
    int count = RetryOnEintr([&] {
      return epoll_wait(epoll_fd_.get(), events, kEvents, Timeout());
    });
    if (count < 0) throw SystemError(errno, "epoll_wait");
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

void Worker::Watch(int fd, std::uint32_t events, void* tag) {
  epoll_event event{};
  event.events = events;
  event.data.ptr = tag;
  if (epoll_ctl(epoll_fd_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
    throw SystemError(errno, "epoll_ctl");
  }
}

// Exclusive: a connection wakes one waiting thread, not all of them.
void Worker::WatchListener() {
  Watch(listen_fd_, EPOLLIN | EPOLLEXCLUSIVE, nullptr);
  listening_ = true;
}

void Worker::UnwatchListener() {
  if (epoll_ctl(epoll_fd_.get(), EPOLL_CTL_DEL, listen_fd_, nullptr) != 0) {
    throw SystemError(errno, "epoll_ctl");
  }
  listening_ = false;
}

// Until the earliest deadline of a client, or of the accept pause; -1, no
// time-out, when there is none.
int Worker::Timeout() const {
  Clock::time_point now = Clock::now();
  Clock::time_point wake = Clock::time_point::max();
  if (!clients_.empty()) wake = clients_.front().client().deadline();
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

void Worker::DropLateClients() {
  Clock::time_point now = Clock::now();
  while (!clients_.empty() && clients_.front().client().deadline() <= now) {
    Forget(clients_.begin());
  }
}

void Worker::Forget(Clients::iterator it) {
  tags_.erase(it->client().fd());
  clients_.erase(it);  // closing the descriptor takes it out of epoll
}

// `it` is the client's entry in tags_, which its epoll entry points to.
void Worker::Serve(Clients::iterator& it, const Callbook& callbook) {
  bool was_writing = it->client().writing();
  Client::Step step = it->Progress(id_, callbook);
  if (step == Client::Step::kEnded) {
    Forget(it);
    return;
  }
  if (step == Client::Step::kAnswered) {
    clients_.splice(clients_.end(), clients_, it);
  }
  if (bool writing = it->client().writing(); writing != was_writing) {
    epoll_event event{};
    event.events = writing ? EPOLLOUT : EPOLLIN;
    event.data.ptr = &it;
    if (epoll_ctl(epoll_fd_.get(), EPOLL_CTL_MOD, it->client().fd(), &event) !=
        0) {
      throw SystemError(errno, "epoll_ctl");
    }
  }
}

// One connection a wake-up, so that the threads share the connections that
// arrive together; the socket stays readable while more wait.
void Worker::Accept(const Callbook& callbook) {
  int accepted;
  do {
    accepted = RetryOnEintr([&] {
      return accept4(listen_fd_, nullptr, nullptr,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    });
  } while (accepted < 0 && errno == ECONNABORTED);
  if (accepted < 0) {
    if (errno != EAGAIN) {
      // Out of descriptors, say: the socket stays readable, so accepting
      // pauses rather than spinning.
      LogLine(SystemError(errno, "accept").what(), Priority::kError);
      accept_resumes_ = Clock::now() + kAcceptPause;
      UnwatchListener();
    }
    return;
  }
  UniqueFd fd(accepted);
  std::optional<uid_t> uid = PeerUid(accepted);
  if (!uid || !shared_.TakePlace(*uid)) return;
  clients_.emplace_back(std::move(fd), *uid, shared_);
  Clients::iterator it = std::prev(clients_.end());
  // The client usually has sent its request by now: serving it at once
  // saves a wait, and a connection of one request never reaches epoll.
  Client::Step step = it->Progress(id_, callbook);
  if (step == Client::Step::kEnded) {
    clients_.erase(it);
  } else {
    Clients::iterator& tag = tags_[accepted] = it;
    try {
      Watch(accepted, it->client().writing() ? EPOLLOUT : EPOLLIN, &tag);
    } catch (...) {
      Forget(it);
      throw;
    }
  }
  if (clients_.size() >= kClientsPerThread) UnwatchListener();
}

}  // namespace echoback::callbook
