// What every POSIX file operation of the platform shares: a descriptor that
// closes itself, the flags every open takes, the retry of a call that a
// signal interrupted, and the one place where a system error becomes a run
// failure. Internal to src/platform/; no seam header includes it.
#ifndef ECHOBACK_PLATFORM_POSIX_FD_H_
#define ECHOBACK_PLATFORM_POSIX_FD_H_

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace echoback {

// Every descriptor the run opens: none is handed to a program it starts.
inline constexpr int kOpenFlags = O_CLOEXEC;

// Calls `call` again for as long as it fails with EINTR; returns its result.
template <typename Call>
auto RetryOnEintr(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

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

// Opens `path` with kOpenFlags, retried on EINTR; new files get mode 0666
// less the umask. Not valid, with errno set, when the open fails.
UniqueFd OpenFd(const char* path, int flags);

// A missing file is 53 when it was to be opened or deleted, 76 when it was
// to be created (a directory on its path is missing).
enum class Operation { kOpenExisting, kCreate, kDelete, kTransfer };

// The failure number of the error table for the error number of a failed
// call, with what the call was doing; the detail names `path`.
[[noreturn]] void RaiseSystemFailure(int error, Operation operation,
                                     const std::string& path);

// OpenFd that raises the failure of a refused open.
UniqueFd OpenOrRaise(const std::string& path, int flags, Operation operation);

// Closes `fd`, raising the failure of a close that reports an error: for a
// descriptor whose bytes must be known to have reached the file.
void CloseOrRaise(UniqueFd& fd, const std::string& path);

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_POSIX_FD_H_
