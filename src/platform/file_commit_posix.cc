#include <unistd.h>

#include <algorithm>

#include "platform/file_commit.h"
#include "platform/posix_fd.h"
#include "platform/storage_sync.h"
#include "platform/system_failure.h"

namespace echoback {

namespace {

constexpr std::size_t kCtrlZWindow = 128;
constexpr char kCtrlZ = 26;

// Writes at the descriptor's offset, which for an appending descriptor is
// the file's end at the moment of each write. `done` counts what was stored,
// so that a rollback knows how much to take back.
void WriteAll(int fd, std::string_view bytes, std::size_t& done,
              const std::string& path) {
  if (int error = WriteWhole(fd, bytes, done)) {
    RaiseSystemFailure(error, Operation::kTransfer, path);
  }
}

// Takes back what a write stored behind its last whole block when it goes
// before Keep(), and puts the file back as it was when no block got through:
// a failure is then on its way, so this is best effort. The bytes stored end
// at the descriptor's offset: another run appending to the same file after
// them (an error log shared by several runs) is not cut off with them. The
// old tail behind the append point goes back only when it was cut off.
// Of the stored_ bytes this write put in fd_'s file, whole_ are whole blocks.
class RollBack {
 public:
  RollBack(int fd, const std::string& path, bool created)
      : fd_(fd), path_(path), created_(created) {}
  ~RollBack() {
    if (!kept_) PutBack();
  }
  RollBack(const RollBack&) = delete;
  RollBack& operator=(const RollBack&) = delete;

  void TailCut(std::string_view tail) { tail_ = tail; }
  std::size_t& stored() { return stored_; }
  // The bytes of the whole blocks among those stored.
  void Whole(std::size_t whole) { whole_ = whole; }
  void Keep() { kept_ = true; }

 private:
  void PutBack() {
    if (created_ && whole_ == 0) {
      unlink(path_.c_str());
      return;
    }
    off_t end = lseek(fd_, 0, SEEK_CUR);
    off_t start = end - static_cast<off_t>(stored_ - whole_);
    if (stored_ > whole_ && (end < 0 || ftruncate(fd_, start) != 0)) return;
    if (whole_ > 0) return;
    while (!tail_.empty()) {
      ssize_t n =
          RetryOnEintr([&] { return write(fd_, tail_.data(), tail_.size()); });
      if (n <= 0) break;
      tail_.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  int fd_;
  const std::string& path_;
  bool created_;
  std::string_view tail_;
  std::size_t stored_ = 0;
  std::size_t whole_ = 0;
  bool kept_ = false;
};

}  // namespace

AppendPoint FindAppendPoint(int fd, std::int64_t size,
                            const std::string& path) {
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
  // O_EXCL creates a regular file or fails: it never opens what is there.
  UniqueFd fd = OpenFd(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND);
  created = fd.valid();
  if (created) return fd;
  if (errno != EEXIST) RaiseSystemFailure(errno, Operation::kCreate, path);
  // Opened for reading too, as any existing file appended to: its end is
  // looked at for a Ctrl-Z tail.
  return OpenOrRaise(path, O_RDWR | O_APPEND | kNoWaitFlags,
                     Operation::kOpenExisting);
}

void WriteOut(int fd, const std::string& path, std::string_view bytes,
              const std::vector<std::size_t>& block_ends,
              const AppendPoint& from, bool replace, bool created,
              std::size_t& whole) {
  whole = 0;
  RollBack roll_back(fd, path, created);
  if (!from.tail.empty()) {
    if (ftruncate(fd, static_cast<off_t>(from.cut)) != 0) {
      RaiseSystemFailure(errno, Operation::kTransfer, path);
    }
    roll_back.TailCut(from.tail);
  }
  try {
    WriteAll(fd, bytes, roll_back.stored(), path);
  } catch (...) {
    // A replaced file's old bytes are overwritten from its start: none of
    // its blocks count until all are in.
    auto past = std::upper_bound(block_ends.begin(), block_ends.end(),
                                 roll_back.stored());
    if (!replace && past != block_ends.begin()) whole = *(past - 1);
    roll_back.Whole(whole);
    throw;
  }
  // A replaced file is cut to its new length only now: runs sharing the
  // directory test the run report's length at any moment, and an empty
  // report would be deleted under them.
  if (replace && ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
    RaiseSystemFailure(errno, Operation::kTransfer, path);
  }
  roll_back.Keep();
}

void SyncFd(int fd, const std::string& path) {
  if (int error = SyncOpen(fd)) {
    RaiseSystemFailure(error, Operation::kTransfer, path);
  }
}

void SyncPath(const std::string& path) {
  int error = SyncFolder(path);
  // A file removed by someone else meanwhile needs no sync.
  if (error != 0 && error != ENOENT) {
    RaiseSystemFailure(error, Operation::kTransfer, path);
  }
}

}  // namespace echoback
