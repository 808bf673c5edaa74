/*
 * Counts each user's connections and picks the one to give up when a new one finds every place
 * taken. Seat reports through SetIdle when its client starts and stops waiting, and TakePlace
 * chooses among those reported.
 */
#include "callbook/user_places.h"

#include <sys/socket.h>

#include <algorithm>

namespace echoback::callbook {

bool UserPlaces::TakePlace(uid_t uid) {
  std::lock_guard lock(mutex_);
  Places& places = by_user_[uid];
  if (places.held >= kMostClientsPerUser) {
    if (places.idle.empty()) return false;
    // Under the lock, so that the descriptor is still that connection's;
    // its thread sees the end and gives the place back.
    shutdown(places.idle.front(), SHUT_RDWR);
    // Off the list, it cannot be chosen twice. It stays counted until its thread calls GivePlace,
    // so `held` can reach 17 meanwhile.
    places.idle.erase(places.idle.begin());
  }
  ++places.held;
  return true;
}

void UserPlaces::GivePlace(uid_t uid, int fd) {
  std::lock_guard lock(mutex_);
  auto it = by_user_.find(uid);
  std::erase(it->second.idle, fd);
  if (--it->second.held == 0) by_user_.erase(it);
}

void UserPlaces::SetIdle(uid_t uid, int fd, bool idle) {
  std::lock_guard lock(mutex_);
  std::vector<int>& waiting = by_user_[uid].idle;
  std::erase(waiting, fd);
  if (idle) waiting.push_back(fd);
}

Client::Step Seat::Progress(std::uint8_t id, const Callbook& callbook) {
  // Off the list before the client goes on, so that TakePlace does not cut a request short.
  if (idle_) {
    idle_ = false;
    places_.SetIdle(uid_, client_.fd(), false);
  }
  Client::Step step = client_.Progress(id, callbook);
  if (step == Client::Step::kAnswered && !client_.holds_request()) {
    idle_ = true;
    places_.SetIdle(uid_, client_.fd(), true);
  }
  return step;
}

}  // namespace echoback::callbook
