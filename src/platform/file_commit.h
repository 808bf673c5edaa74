// How finished blocks reach their file: each whole or not at all, and then
// on stable storage. The blocks waiting for a file go in one write; a write
// that fails keeps the blocks that got through whole and puts the rest of the
// file back as it was. Plain values in and out: the tables stay with the
// caller. Internal to the file layer; every failure raises the run failure of
// the error table.
#ifndef ECHOBACK_PLATFORM_FILE_COMMIT_H_
#define ECHOBACK_PLATFORM_FILE_COMMIT_H_

#include <fcntl.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix_fd.h"

namespace echoback {

// Added to the access mode of every opening of a mailbox file: the opening
// never waits (a FIFO without a reader or a writer) and never makes a
// terminal the run's own. What was opened is looked at before it is used.
inline constexpr int kNoWaitFlags = O_NONBLOCK | O_NOCTTY;

// Where appending to a file starts, and the old bytes from there to its end,
// which appending cuts off and a failed write puts back.
struct AppendPoint {
  std::int64_t cut = 0;
  std::string tail;
};

// The first byte 26 among the last 128 bytes of the file of `size` bytes
// open on `fd`, or its end.
AppendPoint FindAppendPoint(int fd, std::int64_t size, const std::string& path);

// A descriptor appending to `path`, which an appending channel found missing:
// the file is created now, unless another has created it meanwhile (then it
// is opened for reading and appending); `created` tells which.
UniqueFd OpenAppendTarget(const std::string& path, bool& created);

// Writes `bytes`, blocks that end at the offsets `block_ends` (ascending,
// the last at bytes.size()), to the file open on `fd` from `from` on: behind
// the file's end for an appending descriptor, and the file then cut to the
// bytes written when `replace`. On a failure the blocks that reached the file
// whole stay, the rest is taken back (the file put back as it was, deleted
// when `created`, when none did) and `whole` tells how many bytes stayed,
// before the failure is raised.
void WriteOut(int fd, const std::string& path, std::string_view bytes,
              const std::vector<std::size_t>& block_ends,
              const AppendPoint& from, bool replace, bool created,
              std::size_t& whole);

// Puts the file open on `fd` on stable storage.
void SyncFd(int fd, const std::string& path);

// Puts the file or directory `path` on stable storage; one that is gone
// needs nothing.
void SyncPath(const std::string& path);

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_FILE_COMMIT_H_
