#include "callbook/service_threads.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "callbook/client_connection.h"
#include "callbook/diagnostics.h"
#include "platform/peer_uid.h"
#include "platform/posix_fd.h"
#include "platform/system_error.h"

namespace echoback::callbook {

namespace {

// After a failed accept (out of descriptors, say) the connection stays in
// the backlog; the listener pauses this long rather than spinning.
constexpr std::chrono::milliseconds kAcceptPause{200};

// What a listener learns while it serves a connection.
enum class Duty {
  kUnlooked,  // still the listener, the listening socket not looked at
  kWatched,   // still the listener, and no connection came meanwhile
  kGone,      // no longer a listener
};

struct Readiness {
  bool client = false;
  bool listener = false;
  // The peer can take no reply any more (it closed, or the connection was
  // shut down): there is nothing left to read for.
  bool gone = false;
};

// Waits until the client can go on, its socket readable or, while replies
// wait, writable, or the listening socket `listen_fd` (unless -1) is
// readable; without a wait when `at_once`. Both false once the client's
// deadline has come. A TakePlace that gives the connection up shuts it
// down, which ends the wait.
Readiness Await(const Client& client, int listen_fd, bool at_once) {
  pollfd polled[] = {
      {client.fd(), static_cast<short>(client.writing() ? POLLOUT : POLLIN), 0},
      {listen_fd, POLLIN, 0}};
  std::size_t count = listen_fd < 0 ? 1 : 2;
  const Clock::time_point now = Clock::now();
  if (!at_once && now >= client.deadline()) return {};
  int ready =
      PollUntil(std::span(polled, count), at_once ? now : client.deadline());
  if (ready < 0) throw SystemError(errno, "poll");
  if (ready == 0) return {};
  return {polled[0].revents != 0, count == 2 && polled[1].revents != 0,
          (polled[0].revents & (POLLHUP | POLLERR)) != 0};
}

// A listener serving the connection it took, and what it learns meanwhile
// of the listening socket.
class Session {
 public:
  Session(const std::shared_ptr<Shared>& shared, UniqueFd fd, uid_t uid)
      : shared_(shared), seat_(std::move(fd), uid, shared->places()) {}

  // Serves the connection to its end or its deadline.
  Duty Serve() {
    for (bool going = true; going;) {
      // The callbook of each round is the one in service then; the thread
      // holds none while it waits.
      Client::Step step =
          seat_.Progress(shared_->id(), shared_->Current()->callbook);
      if (step == Client::Step::kEnded) break;
      // Requests that came behind those answered go without a wait.
      bool in_hand =
          step == Client::Step::kAnswered && seat_.client().holds_request();
      if (listening_ && !looked_) {
        looked_ = true;
        listening_ = shared_->KeepListening();
      }
      if (in_hand && !listening_) continue;
      going = AwaitTurn(in_hand);
    }
    if (!listening_) return Duty::kGone;
    return looked_ ? Duty::kWatched : Duty::kUnlooked;
  }

 private:
  // Waits for the client's turn, at once when requests are `in_hand`. A
  // listener watches the listening socket meanwhile and hands its part
  // over when a connection comes. A client that is ready then gets one
  // round first (its end, most often, and the listener then takes the
  // connection itself). False once the client's deadline has come or the
  // peer has gone.
  bool AwaitTurn(bool in_hand) {
    for (;;) {
      Readiness ready = Await(seat_.client(),
                              listening_ ? shared_->listen_fd() : -1, in_hand);
      if (ready.gone) return false;
      if (ready.listener) {
        if (in_hand || !ready.client || connection_seen_) {
          shared_->HandOver(shared_);
          listening_ = false;
        }
        connection_seen_ = true;
      }
      if (ready.client || in_hand) return true;
      if (!ready.listener) return false;
    }
  }

  const std::shared_ptr<Shared>& shared_;
  Seat seat_;
  bool listening_ = true;         // the thread is a listener
  bool looked_ = false;           // at the listening socket, since the accept
  bool connection_seen_ = false;  // waiting there, the client served first
};

bool ConnectionWaiting(int listen_fd) {
  pollfd polled{listen_fd, POLLIN, 0};
  return poll(&polled, 1, 0) > 0;
}

// As a listener: takes the next connection and serves it; returns what the
// thread does next.
Role Listen(const std::shared_ptr<Shared>& shared) {
  UniqueFd accepted(RetryOnEintr([&] {
    return accept4(shared->listen_fd(), nullptr, nullptr,
                   SOCK_NONBLOCK | SOCK_CLOEXEC);
  }));
  const int error = accepted.valid() ? 0 : errno;
  // A connection taken as the service stops goes unanswered.
  if (shared->stopped()) return Role::kEnd;
  if (!accepted.valid()) {
    if (error != ECONNABORTED) {
      LogLine(SystemError(error, "accept").what(), Priority::kError);
      std::this_thread::sleep_for(kAcceptPause);
    }
    return Role::kListener;
  }
  Duty duty = Duty::kUnlooked;
  {
    std::optional<uid_t> uid = PeerUid(accepted.get());
    if (uid && shared->places().TakePlace(*uid)) {
      duty = Session(shared, std::move(accepted), *uid).Serve();
    }
  }
  switch (duty) {
    case Duty::kGone:
      return shared->Released();
    case Duty::kWatched:
      return Role::kListener;
    case Duty::kUnlooked:
      break;
  }
  // A connection of one round: when others came meanwhile, a spare joins
  // in listening, and stays a listener as this thread does.
  if (shared->SpareWaits() && ConnectionWaiting(shared->listen_fd())) {
    shared->CallListener();
  }
  return Role::kListener;
}

void RunThread(const std::shared_ptr<Shared>& shared, Role role) {
  try {
    while (role != Role::kEnd) {
      role = role == Role::kSpare ? shared->AwaitCall() : Listen(shared);
    }
  } catch (const std::exception& error) {
    shared->Fail(error.what());
  }
}

void StartThread(const std::shared_ptr<Shared>& shared, Role role) {
  std::thread(RunThread, shared, role).detach();
}

}  // namespace

Shared::Shared(int listen_fd, std::uint8_t id, LoadResult loaded)
    : listen_fd_(listen_fd),
      id_(id),
      current_(std::make_shared<const LoadResult>(std::move(loaded))) {}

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

Role Shared::AwaitCall() {
  std::unique_lock lock(mutex_);
  return SpareOrEnd(lock);
}

bool Shared::KeepListening() {
  std::lock_guard lock(mutex_);
  if (listeners_ == 1) return true;
  --listeners_;
  return false;
}

void Shared::HandOver(const std::shared_ptr<Shared>& self) {
  std::unique_lock lock(mutex_);
  --listeners_;
  if (CallSpare()) return;
  // The thread that listens instead, started outside the lock.
  if (threads_ == kMostClients) return;
  ++threads_;
  ++listeners_;
  lock.unlock();
  try {
    StartThread(self, Role::kListener);
  } catch (const std::system_error& error) {
    LogLine(std::string("cannot start a service thread: ") + error.what(),
            Priority::kError);
    lock.lock();
    --threads_;
    --listeners_;
  }
}

void Shared::CallListener() {
  std::lock_guard lock(mutex_);
  CallSpare();
}

bool Shared::SpareWaits() {
  std::lock_guard lock(mutex_);
  return !spares_.empty();
}

Role Shared::Released() {
  std::unique_lock lock(mutex_);
  if (listeners_ == 0) {
    ++listeners_;
    return Role::kListener;
  }
  return SpareOrEnd(lock);
}

Role Shared::SpareOrEnd(std::unique_lock<std::mutex>& lock) {
  // Judged and counted among the spares under one lock: threads released
  // together would otherwise all see room for one more.
  if (listeners_ + spares_.size() >= kServiceThreads) {
    --threads_;
    return Role::kEnd;
  }
  Spare self;
  spares_.push_back(&self);
  self.wake.wait(lock, [&] { return self.called || stopped_; });
  if (self.called) return Role::kListener;
  std::erase(spares_, &self);
  return Role::kEnd;
}

bool Shared::CallSpare() {
  if (spares_.empty()) return false;
  // Notified under the lock: once called, the spare may leave and take
  // its Spare with it.
  spares_.back()->called = true;
  spares_.back()->wake.notify_one();
  spares_.pop_back();
  ++listeners_;
  return true;
}

void Shared::Stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  for (Spare* spare : spares_) spare->wake.notify_one();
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

void StartServiceThreads(const std::shared_ptr<Shared>& shared) {
  StartThread(shared, Role::kListener);
  for (std::size_t i = 1; i < kServiceThreads; ++i) {
    StartThread(shared, Role::kSpare);
  }
}

}  // namespace echoback::callbook
