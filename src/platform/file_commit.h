// How finished blocks reach their file: each whole or not at all, and then
// on stable storage. The blocks waiting for a file go in one write; a write
// that fails keeps the blocks that got through whole and puts the rest of the
// file back as it was. Plain values in and out: the tables stay with the
// caller. Internal to the file layer; every failure raises the run failure of
// the error table.
#ifndef ECHOBACK_PLATFORM_FILE_COMMIT_H_
#define ECHOBACK_PLATFORM_FILE_COMMIT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix_fd.h"

namespace echoback {

// Where appending to a file starts, and the old bytes from there to its end,
// which appending cuts off and a failed write puts back.
struct AppendPoint {
  std::int64_t cut = 0;
  std::string tail;
};

// The first byte 26 among the last 128 bytes of the file open on `fd`, or
// its end.
AppendPoint FindAppendPoint(int fd, const std::string& path);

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

// True when the file open on `fd` has lost its last name: bytes written to
// it would reach no file.
bool Unlinked(int fd, const std::string& path);

// Puts the file open on `fd` on stable storage.
void SyncFd(int fd, const std::string& path);

// Puts the file or directory `path` on stable storage; one that is gone
// needs nothing.
void SyncPath(const std::string& path);

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_FILE_COMMIT_H_
