// The threads that serve callbookd's clients. kServiceThreads threads share
// the listening socket, each sleeping in its own epoll until a connection
// or a request comes, and each serving its clients (callbook/
// client_connection.h) in turn. A client that has not sent a whole request
// by its deadline is dropped. A user (the peer's uid) holds at most
// kMostClientsPerUser connections: a further one takes the place of the
// user's connection that has waited longest for its next request, and is
// closed at once when every one of them is in the middle of a request.
#ifndef ECHOBACK_CALLBOOK_SERVICE_THREADS_H_
#define ECHOBACK_CALLBOOK_SERVICE_THREADS_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "callbook/client_connection.h"
#include "callbook/loader.h"
#include "callbook/thread_event.h"
#include "platform/posix_fd.h"

namespace echoback::callbook {

// Clients served at once, shared out evenly among the service threads;
// further ones wait in the listen backlog.
inline constexpr std::size_t kMostClients = 256;
// Connections one user may hold at once, so that one user cannot fill
// kMostClients.
inline constexpr std::size_t kMostClientsPerUser = 16;
// Threads serving clients: each blocks in epoll when there is nothing to do.
inline constexpr int kServiceThreads = 4;

// What the service threads share: the callbook in service, each user's
// places, and how the service ends. Thread-safe. Of each user, by_user_
// counts the connections served and lists those of them that wait for their
// next request with nothing of it in hand, the longest waiting first; every
// descriptor listed is open and that connection's.
class Shared {
 public:
  explicit Shared(LoadResult loaded);
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // The callbook to answer from; a reload replaces it, and the old one goes
  // once the last thread answering from it lets go.
  std::shared_ptr<const LoadResult> Current();
  void Replace(std::shared_ptr<const LoadResult> loaded);

  // Takes one of the user's places. A user who holds them all gives up the
  // connection of theirs that has waited longest for its next request (the
  // verification program then asks again on a new one), so that many runs
  // of one user at once are all served while other users keep their
  // places; false when none of the user's connections waits so.
  bool TakePlace(uid_t uid);
  // Gives back the place of the connection `fd`, before it closes.
  void GivePlace(uid_t uid, int fd);
  // Whether the connection `fd` of `uid` waits for its next request with
  // nothing of it in hand, and may be given up for another of the user's.
  void SetIdle(uid_t uid, int fd, bool idle);

  // Readable once the service ends: never cleared, so every thread sees it.
  int stop_fd() const { return stopped_.fd(); }
  void Stop() { stopped_.Signal(); }

  // Readable once a service thread has failed; Failure() says why.
  int failed_fd() const { return failed_.fd(); }
  void Fail(std::string why);
  std::string Failure();

 private:
  struct Places {
    std::size_t held = 0;
    std::vector<int> idle;  // the longest waiting first
  };

  std::mutex mutex_;
  std::shared_ptr<const LoadResult> current_;
  std::unordered_map<uid_t, Places> by_user_;
  std::string failure_;
  ThreadEvent stopped_;
  ThreadEvent failed_;
};

// A client in one of its user's places, which it tells `shared` whether it
// waits for its next request. The place is given back before the
// connection closes, so that TakePlace never shuts down a descriptor that
// has come to be another connection's.
class Seat {
 public:
  Seat(UniqueFd fd, uid_t uid, Shared& shared);
  ~Seat();
  Seat(const Seat&) = delete;
  Seat& operator=(const Seat&) = delete;

  const Client& client() const { return client_; }
  // Client::Progress, the connection waiting meanwhile not being idle.
  Client::Step Progress(std::uint8_t id, const Callbook& callbook);

 private:
  Client client_;
  uid_t uid_;
  Shared& shared_;
  bool idle_ = false;  // told to shared_ as waiting for the next request
};

// A service thread: its own epoll, on which the listening socket (shared
// with the other threads, each connection waking one of them), its clients
// and the stop event wait. Its clients are kept in the order of their
// deadlines, the earliest first, so that the wait ends at the first.
class Worker {
 public:
  // Throws SystemError's exception when the epoll cannot be set up.
  Worker(int listen_fd, std::uint8_t id, Shared& shared);
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Serves until the service stops; a failure is handed to `shared`.
  void Run();

 private:
  using Clients = std::list<Seat>;

  void Loop();
  void Watch(int fd, std::uint32_t events, void* tag);
  void WatchListener();
  void UnwatchListener();
  int Timeout() const;
  void DropLateClients();
  void Forget(Clients::iterator it);
  void Serve(Clients::iterator& it, const Callbook& callbook);
  void Accept(const Callbook& callbook);

  int listen_fd_;
  std::uint8_t id_;
  Shared& shared_;
  UniqueFd epoll_fd_;
  bool listening_ = false;
  Clock::time_point accept_resumes_;
  // Declared after epoll_fd_, so that the clients close first.
  Clients clients_;
  // What each client's epoll entry points to: its place in clients_.
  std::unordered_map<int, Clients::iterator> tags_;
};

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_SERVICE_THREADS_H_
