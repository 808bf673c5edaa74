// The threads that serve callbookd's clients, each connection on a thread
// of its own, as a blocking server serves them. While nothing is to do,
// one thread, the listener, waits in accept() and up to kServiceThreads - 1
// spares wait to be called, the one that waited least first; a listener
// that must wait for its client watches the listening socket too and calls
// a spare to listen when another connection comes, so that one client
// after another is served by one thread with no other woken. Clients that
// come together get a thread each, up to kMostClients at once (further
// ones wait in the listen backlog); a client late with its request is
// dropped, and each user holds at most kMostClientsPerUser connections
// (callbook/user_places.h).
#ifndef ECHOBACK_CALLBOOK_SERVICE_THREADS_H_
#define ECHOBACK_CALLBOOK_SERVICE_THREADS_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "callbook/loader.h"
#include "callbook/thread_event.h"
#include "callbook/user_places.h"

namespace echoback::callbook {

// Connections served at once, a thread each.
inline constexpr std::size_t kMostClients = 256;
// Threads kept while no client is served: the listener and the spares.
inline constexpr std::size_t kServiceThreads = 4;

// What a service thread does next.
enum class Role {
  kListener,  // takes the next connection (accept()) and serves it
  kSpare,     // waits until it is called to listen
  kEnd,       // ends: enough others are kept
};

// What the service threads share: the socket and the callbook in service,
// the users' places, the threads' roles, and how the service ends.
// Thread-safe. Of the threads, threads_ are alive, listeners_ of them are
// listeners and spares_ waits for a call, the last to come first:
// listeners_ + spares_.size() <= threads_ <= kMostClients, and a spare is
// kept only while the listeners and the spares are fewer than
// kServiceThreads.
class Shared {
 public:
  // Serves multiplex id `id` on the blocking listening socket `listen_fd`.
  Shared(int listen_fd, std::uint8_t id, LoadResult loaded);
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  int listen_fd() const { return listen_fd_; }
  std::uint8_t id() const { return id_; }
  UserPlaces& places() { return places_; }

  // The callbook to answer from; a reload replaces it, and the old one goes
  // once the last thread answering from it lets go.
  std::shared_ptr<const LoadResult> Current();
  void Replace(std::shared_ptr<const LoadResult> loaded);

  // A spare waits for its call: kListener once called, kEnd when the
  // service ends or when enough others are kept.
  Role AwaitCall();
  // A listener that must wait for its client: whether it is the only
  // listener, and so watches the listening socket meanwhile; the others
  // stop being listeners.
  bool KeepListening();
  // A listener hands its part to a spare, or to a new thread, and stops
  // being one; when no thread can be had, no one listens until a thread
  // is free.
  void HandOver(const std::shared_ptr<Shared>& self);
  // A listener keeps its part and calls a spare to listen too, when one
  // waits: connections came while it served one.
  void CallListener();
  // Whether a spare waits for a call.
  bool SpareWaits();
  // A thread whose connection ended and that no longer listens listens
  // again when no one does, and else is a spare as in AwaitCall.
  Role Released();

  // Set once the service ends: the spares end, and a thread that takes a
  // connection ends instead of serving it.
  bool stopped() const { return stopped_; }
  void Stop();

  // Readable once a service thread has failed; Failure() says why.
  int failed_fd() const { return failed_.fd(); }
  void Fail(std::string why);
  std::string Failure();

 private:
  struct Spare {
    std::condition_variable wake;
    bool called = false;
  };

  // Waits as a spare for a call when the listeners and the spares are
  // fewer than kServiceThreads, and else ends; `lock` holds mutex_.
  Role SpareOrEnd(std::unique_lock<std::mutex>& lock);
  // Calls the spare that waited least to listen; false when none waits.
  // Call with mutex_ held.
  bool CallSpare();

  const int listen_fd_;
  const std::uint8_t id_;
  UserPlaces places_;
  std::mutex mutex_;
  std::shared_ptr<const LoadResult> current_;
  // As StartServiceThreads starts them.
  std::size_t threads_ = kServiceThreads;
  std::size_t listeners_ = 1;
  std::vector<Spare*> spares_;
  std::string failure_;
  std::atomic<bool> stopped_ = false;
  ThreadEvent failed_;
};

// Starts kServiceThreads threads: a listener and spares. The threads are
// detached and share `shared`: a thread that waits in accept() or for its
// client when the service ends goes with the process. Throws
// std::system_error when a thread cannot be started.
void StartServiceThreads(const std::shared_ptr<Shared>& shared);

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_SERVICE_THREADS_H_
