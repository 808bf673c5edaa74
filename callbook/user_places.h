// The places of each local user in callbookd's service, so that one user
// cannot crowd out the others: a user (the peer's uid) holds at most
// kMostClientsPerUser connections. A further one takes the place of the
// user's connection that has waited longest for its next request, which is
// shut down, and is refused when every one of them is in the middle of a
// request; so many runs of one user at once are all served while other
// users keep their places.
#ifndef ECHOBACK_CALLBOOK_USER_PLACES_H_
#define ECHOBACK_CALLBOOK_USER_PLACES_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "callbook/callbook.h"
#include "callbook/client_connection.h"
#include "platform/posix_fd.h"

namespace echoback::callbook {

// Connections one user may hold at once.
inline constexpr std::size_t kMostClientsPerUser = 16;

// Thread-safe. Of each user, by_user_ counts the connections served and
// lists those of them that wait for their next request with nothing of it
// in hand, the longest waiting first; every descriptor listed is open and
// that connection's.
class UserPlaces {
 public:
  // Takes one of the user's places, shutting down the connection of theirs
  // that has waited longest for its next request when they hold them all
  // (the verification program then asks again on a new one); false when
  // none of the user's connections waits so.
  bool TakePlace(uid_t uid);
  // Gives back the place of the connection `fd`, before it closes.
  void GivePlace(uid_t uid, int fd);
  // Whether the connection `fd` of `uid` waits for its next request with
  // nothing of it in hand, and may be given up for another of the user's.
  void SetIdle(uid_t uid, int fd, bool idle);

 private:
  struct Places {
    std::size_t held = 0;
    std::vector<int> idle;  // the longest waiting first
  };

  std::mutex mutex_;
  std::unordered_map<uid_t, Places> by_user_;
};

// A client in one of its user's places, which it tells `places` whether it
// waits for its next request. The place is given back before the
// connection closes, so that TakePlace never shuts down a descriptor that
// has come to be another connection's.
class Seat {
 public:
  // `fd` holds a place of `uid` taken from `places`.
  Seat(UniqueFd fd, uid_t uid, UserPlaces& places)
      : client_(std::move(fd)), uid_(uid), places_(places) {}
  ~Seat() { places_.GivePlace(uid_, client_.fd()); }
  Seat(const Seat&) = delete;
  Seat& operator=(const Seat&) = delete;

  const Client& client() const { return client_; }
  // Client::Progress, the connection waiting meanwhile not being idle.
  Client::Step Progress(std::uint8_t id, const Callbook& callbook);

 private:
  Client client_;
  uid_t uid_;
  UserPlaces& places_;
  bool idle_ = false;  // told to places_ as waiting for the next request
};

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_USER_PLACES_H_
