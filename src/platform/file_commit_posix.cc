#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_commit.h"
#include "platform/posix_fd.h"
#include "text/run_failure.h"

namespace echoback {

namespace {

constexpr std::size_t kCtrlZWindow = 128;
constexpr char kCtrlZ = 26;

// Writes at the descriptor's offset, which for an appending descriptor is
// the file's end at the moment of each write. `done` counts what was stored,
// so that a rollback knows how much to take back.
void WriteAll(int fd, std::string_view bytes, std::size_t& done,
              const std::string& path) {
  while (done < bytes.size()) {
    ssize_t n = RetryOnEintr(
        [&] { return write(fd, bytes.data() + done, bytes.size() - done); });
    if (n < 0) RaiseSystemFailure(errno, Operation::kTransfer, path);
    // A write that stores nothing is a full medium.
    if (n == 0) RaiseSystemFailure(ENOSPC, Operation::kTransfer, path);
    done += static_cast<std::size_t>(n);
  }
}

// Puts the file back as it was before this channel's bytes; best effort,
// since it runs while a failure is already on its way. The bytes stored end
// at the descriptor's offset: another run appending to the same file after
// them (an error log shared by several runs) is not cut off with them.
// The old tail behind the append point goes back only when it was cut off.
void RollBack(int fd, const std::string& path, std::string_view tail,
              bool created, std::size_t done) {
  if (created) {
    unlink(path.c_str());
    return;
  }
  off_t end = lseek(fd, 0, SEEK_CUR);
  off_t start = end - static_cast<off_t>(done);
  if (done > 0 && (end < 0 || ftruncate(fd, start) != 0)) return;
  while (!tail.empty()) {
    ssize_t n =
        RetryOnEintr([&] { return write(fd, tail.data(), tail.size()); });
    if (n <= 0) break;
    tail.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

AppendPoint FindAppendPoint(int fd, const std::string& path) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    RaiseSystemFailure(errno, Operation::kTransfer, path);
  }
  off_t size = S_ISREG(st.st_mode) ? st.st_size : 0;
  off_t from = size > static_cast<off_t>(kCtrlZWindow)
                   ? size - static_cast<off_t>(kCtrlZWindow)
                   : 0;
  std::string window(static_cast<std::size_t>(size - from), '\0');
  std::size_t got = 0;
  while (got < window.size()) {
    ssize_t n = RetryOnEintr([&] {
      return pread(fd, window.data() + got, window.size() - got,
                   from + static_cast<off_t>(got));
    });
    if (n < 0) RaiseSystemFailure(errno, Operation::kTransfer, path);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  window.resize(got);
  std::size_t z = window.find(kCtrlZ);
  if (z == std::string::npos) {
    return AppendPoint{from + static_cast<off_t>(got), std::string()};
  }
  return AppendPoint{from + static_cast<off_t>(z), window.substr(z)};
}

UniqueFd OpenAppendTarget(const std::string& path, bool& created) {
  UniqueFd fd = OpenFd(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND);
  created = fd.valid();
  if (created) return fd;
  if (errno != EEXIST) RaiseSystemFailure(errno, Operation::kCreate, path);
  return OpenOrRaise(path, O_WRONLY | O_APPEND, Operation::kOpenExisting);
}

void WriteOut(int fd, const std::string& path, std::string_view bytes,
              const AppendPoint& from, bool replace, bool created) {
  bool cut = false;
  std::size_t done = 0;
  try {
    if (!from.tail.empty()) {
      if (ftruncate(fd, static_cast<off_t>(from.cut)) != 0) {
        RaiseSystemFailure(errno, Operation::kTransfer, path);
      }
      cut = true;
    }
    WriteAll(fd, bytes, done, path);
    // A replaced file is cut to its new length only now: runs sharing the
    // directory test the run report's length at any moment, and an empty
    // report would be deleted under them.
    if (replace && ftruncate(fd, static_cast<off_t>(done)) != 0) {
      RaiseSystemFailure(errno, Operation::kTransfer, path);
    }
  } catch (const RunFailure&) {
    RollBack(fd, path, cut ? std::string_view(from.tail) : "", created, done);
    throw;
  }
}

void SyncPath(const std::string& path) {
  UniqueFd fd = OpenFd(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (!fd.valid()) {
    if (errno == ENOENT) return;  // removed by someone else meanwhile
    RaiseSystemFailure(errno, Operation::kTransfer, path);
  }
  // A device such as /dev/null cannot be synced and needs no sync.
  if (fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) {
    RaiseSystemFailure(errno, Operation::kTransfer, path);
  }
  CloseOrRaise(fd, path);
}

}  // namespace echoback
