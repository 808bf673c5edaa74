// The descriptor as every program of the house handles it: a type that
// closes it when it goes, the flags every open takes, and the retry of a
// call that a signal interrupted. Part of the POSIX base that echoback,
// callbookd and the host adapters link; no seam header includes it.
#ifndef ECHOBACK_PLATFORM_POSIX_FD_H_
#define ECHOBACK_PLATFORM_POSIX_FD_H_

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>

namespace echoback {

// Every descriptor a program opens: none is handed to a program it starts.
inline constexpr int kOpenFlags = O_CLOEXEC;

// Calls `call` again for as long as it fails with EINTR; returns its result.
template <typename Call>
auto RetryOnEintr(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// Writes `bytes` from `done` on to `fd` across signals and short writes,
// counting in `done` what was stored: 0 once all is, or the error number of
// the write that failed (ENOSPC for a write that stored nothing).
int WriteWhole(int fd, std::string_view bytes, std::size_t& done);
// The same for the whole of `bytes`, where a caller need not know how much
// of a failed write was stored.
int WriteWhole(int fd, std::string_view bytes);

// Waits until one of `entries` is ready or has failed, across signals, and
// polls at least once, also when `deadline` has passed: the number ready,
// 0 once the deadline has passed, or -1 with errno set when poll() fails.
int PollUntil(std::span<pollfd> entries,
              std::chrono::steady_clock::time_point deadline);

// Waits until `fd` is ready for `events` or has failed, across signals;
// false once `deadline` has passed or poll() fails.
bool WaitFor(int fd, short events,
             std::chrono::steady_clock::time_point deadline);

// Owns a descriptor and closes it when it goes. A destructor cannot report,
// so whatever holds bytes that must be known to have reached the file calls
// Close() and looks at what it returns.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Close(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release();
  // Closes the descriptor now: 0, or the error number close() reported.
  // Closing nothing is 0.
  int Close();

 private:
  int fd_ = -1;
};

// Opens `path` with kOpenFlags, retried on EINTR; a new file gets `mode`
// less the umask. Not valid, with errno set, when the open fails.
UniqueFd OpenFd(const char* path, int flags, mode_t mode = 0666);

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_POSIX_FD_H_
