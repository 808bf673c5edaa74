// How an output channel's bytes reach their file: whole or not at all, and
// then on stable storage. The bytes go in one write when the channel is
// closed; a write that fails puts the file back as it was. Plain values in
// and out: the channel table stays with the caller. Internal to the file
// layer; every failure raises the run failure of the error table.
#ifndef ECHOBACK_PLATFORM_FILE_COMMIT_H_
#define ECHOBACK_PLATFORM_FILE_COMMIT_H_

#include <cstdint>
#include <string>
#include <string_view>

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
// the file is created now, unless another run has created it meanwhile;
// `created` tells which.
UniqueFd OpenAppendTarget(const std::string& path, bool& created);

// Writes `bytes` to the file open on `fd` from `from` on: behind the file's
// end for an appending descriptor, and the file then cut to the bytes
// written when `replace`. On a failure the file is put back (deleted when
// `created`) before the failure is raised.
void WriteOut(int fd, const std::string& path, std::string_view bytes,
              const AppendPoint& from, bool replace, bool created);

// Puts the file or directory `path` on stable storage; one that is gone
// needs nothing.
void SyncPath(const std::string& path);

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_FILE_COMMIT_H_
