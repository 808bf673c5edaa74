#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "adapter/failure.h"
#include "adapter/files.h"

namespace echoback::adapter {

namespace {

// The one place where errno becomes a failure.
[[noreturn]] void Fail(std::string_view what, const std::string& path) {
  int error = errno;
  throw Failure(std::string(what) + " " + path + ": " + std::strerror(error));
}

int OpenRetrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void WriteAll(const Descriptor& target, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(target.fd(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("cannot write", target.path());
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Sync(const Descriptor& target) {
  if (fsync(target.fd()) != 0) Fail("cannot sync", target.path());
}

}  // namespace

Descriptor::~Descriptor() {
  if (fd_ >= 0) close(fd_);
}

Descriptor::Descriptor(Descriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

// A close that EINTR interrupts has closed the descriptor all the same.
void Descriptor::Close() {
  int fd = std::exchange(fd_, -1);
  if (fd >= 0 && close(fd) != 0 && errno != EINTR) Fail("cannot close", path_);
}

namespace {

// The file is closed without a check when its owner goes: the bytes are
// in hand, and a failed close of a file only read changes nothing of them
// (a request read whole is kept, not given up).
std::string ReadAll(const Descriptor& file) {
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = read(file.fd(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("cannot read", file.path());
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace

std::string ReadWholeFile(const std::string& path) {
  Descriptor file(OpenRetrying(path, O_RDONLY), path);
  if (file.fd() < 0) Fail("cannot open", path);
  return ReadAll(file);
}

// One open: a missing file is told by its failure.
std::optional<std::string> ReadFileIfPresent(const std::string& path) {
  Descriptor file(OpenRetrying(path, O_RDONLY), path);
  if (file.fd() < 0) {
    if (errno == ENOENT) return std::nullopt;
    Fail("cannot open", path);
  }
  return ReadAll(file);
}

std::optional<Descriptor> CreateExclusive(const std::string& path,
                                          unsigned mode) {
  Descriptor file(OpenRetrying(path, O_WRONLY | O_CREAT | O_EXCL, mode), path);
  if (file.fd() < 0) {
    if (errno == EEXIST) return std::nullopt;
    Fail("cannot create", path);
  }
  return file;
}

// An unnamed file is linked through its /proc name; the hidden name of a
// file system without unnamed files is linked as it is, which, as linkat
// does, never replaces a name.
NewFile::NewFile(const std::string& folder, std::string_view bytes,
                 unsigned mode, bool sync)
    : file_(OpenRetrying(folder, O_TMPFILE | O_WRONLY, mode), folder) {
  if (file_.fd() < 0) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      Fail("cannot make a file in", folder);
    }
    std::string hidden = folder + "/.new." + std::to_string(getpid());
    // A name this process id left when it was another, killed, run.
    unlink(hidden.c_str());
    file_ = Descriptor(
        OpenRetrying(hidden, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode),
        hidden);
    if (file_.fd() < 0) Fail("cannot create", hidden);
    hidden_ = hidden;
  }
  WriteAll(file_, bytes);
  if (sync) Sync(file_);
}

NewFile::~NewFile() {
  if (!hidden_.empty()) unlink(hidden_.c_str());
}

bool NewFile::LinkAs(const std::string& path) {
  int linked =
      hidden_.empty()
          ? linkat(AT_FDCWD,
                   ("/proc/self/fd/" + std::to_string(file_.fd())).c_str(),
                   AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW)
          : link(hidden_.c_str(), path.c_str());
  if (linked != 0) {
    if (errno == EEXIST) return false;
    Fail("cannot create", path);
  }
  file_.SetPath(path);
  return true;
}

std::optional<Descriptor> CreateExclusiveWith(const std::string& path,
                                              std::string_view bytes) {
  NewFile file(FolderOf(path), bytes, 0644, false);
  if (!file.LinkAs(path)) return std::nullopt;
  return std::move(file.file());
}

void ReplaceFile(const std::string& path, std::string_view bytes) {
  std::string next = path + ".new";
  Descriptor file(OpenRetrying(next, O_WRONLY | O_CREAT | O_TRUNC, 0600), next);
  if (file.fd() < 0) Fail("cannot create", next);
  WriteAll(file, bytes);
  Sync(file);
  file.Close();
  if (rename(next.c_str(), path.c_str()) != 0) Fail("cannot replace", path);
  SyncFolder(FolderOf(path));
}

void WriteAtStartAndSync(const Descriptor& file, std::string_view bytes) {
  ssize_t n;
  do {
    n = pwrite(file.fd(), bytes.data(), bytes.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(bytes.size()))
    Fail("cannot write", file.path());
  Sync(file);
}

std::optional<Descriptor> TryLockFile(const std::string& path) {
  Descriptor file(OpenRetrying(path, O_RDWR | O_CREAT, 0600), path);
  if (file.fd() < 0) Fail("cannot open", path);
  int result;
  do {
    result = flock(file.fd(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return file;
  if (errno == EWOULDBLOCK) return std::nullopt;
  Fail("cannot lock", path);
}

std::optional<std::uint64_t> FileSize(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return std::nullopt;
    Fail("cannot look at", path);
  }
  return static_cast<std::uint64_t>(status.st_size);
}

void TruncateIfLonger(const std::string& path, std::uint64_t size) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return;
    Fail("cannot look at", path);
  }
  if (static_cast<std::uint64_t>(status.st_size) > size &&
      truncate(path.c_str(), static_cast<off_t>(size)) != 0) {
    Fail("cannot cut back", path);
  }
}

std::optional<std::chrono::seconds> ModifiedAgo(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return std::nullopt;
    Fail("cannot look at", path);
  }
  return std::chrono::seconds(std::time(nullptr) - status.st_mtime);
}

bool RemoveFile(const std::string& path) {
  if (unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  Fail("cannot remove", path);
}

bool WriteNewFile(const std::string& path, std::string_view bytes,
                  unsigned mode) {
  std::optional<Descriptor> file = CreateExclusive(path, mode);
  if (!file) return false;
  try {
    WriteAll(*file, bytes);
    Sync(*file);
    file->Close();
  } catch (const Failure&) {
    unlink(path.c_str());
    throw;
  }
  return true;
}

void MakeFolder(const std::string& path, unsigned mode) {
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    Fail("cannot make the folder", path);
  }
}

std::string MakeUniqueFolder(const std::string& prefix) {
  std::string name = prefix + "XXXXXX";
  if (mkdtemp(name.data()) == nullptr) Fail("cannot make a folder", name);
  return name;
}

// readdir cannot tell its end from a failure but by errno.
std::vector<std::string> FolderEntries(const std::string& path,
                                       std::size_t most) {
  DIR* folder = opendir(path.c_str());
  if (folder == nullptr) {
    if (errno == ENOENT) return {};
    Fail("cannot open the folder", path);
  }
  std::vector<std::string> names;
  errno = 0;
  while (names.size() < most) {
    dirent* entry = readdir(folder);
    if (entry == nullptr) break;
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  int error = errno;
  closedir(folder);
  if (error != 0) {
    errno = error;
    Fail("cannot read the folder", path);
  }
  return names;
}

void RemoveFolder(const std::string& path) {
  for (const std::string& name : FolderEntries(path)) {
    RemoveFile(path + "/" + name);
  }
  if (rmdir(path.c_str()) != 0) Fail("cannot remove the folder", path);
}

bool IsOwnFolder(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == geteuid();
}

bool NameExists(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) == 0) return true;
  if (errno == ENOENT) return false;
  Fail("cannot look at", path);
}

// The parent is looked at first: once no other user can rename entries in
// it, the folder the second look finds stays the one its name names. The
// parent is a system folder, which may be reached through a link of root's
// (/dev/shm to /run/shm): it is looked at where the link leads.
void MakePrivateFolder(const std::string& path) {
  MakeFolder(path, 0700);
  std::string parent = FolderOf(path);
  struct stat status {};
  if (stat(parent.c_str(), &status) != 0) Fail("cannot look at", parent);
  bool others_write = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (!S_ISDIR(status.st_mode) ||
      (status.st_uid != 0 && status.st_uid != geteuid()) ||
      (others_write && (status.st_mode & S_ISVTX) == 0)) {
    throw Failure(parent + " lets other users rename " + path);
  }
  if (lstat(path.c_str(), &status) != 0) Fail("cannot look at", path);
  if (!S_ISDIR(status.st_mode) || status.st_uid != geteuid() ||
      (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw Failure(path + " is not a folder of this user's alone");
  }
}

void SyncFolder(const std::string& path) {
  Descriptor folder(OpenRetrying(path, O_RDONLY | O_DIRECTORY), path);
  if (folder.fd() < 0) Fail("cannot open the folder", path);
  Sync(folder);
  folder.Close();
}

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string CurrentFolder() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) {
    Fail("cannot name the current folder", ".");
  }
  return buffer;
}

void ChangeFolder(const std::string& path) {
  if (chdir(path.c_str()) != 0) Fail("cannot enter", path);
}

// Without O_APPEND: the bytes go where the file ended when it was opened,
// the size that a failed write is cut back to.
AppendFile OpenForAppend(const std::string& path) {
  bool created = false;
  int fd = OpenRetrying(path, O_RDWR);
  if (fd < 0 && errno == ENOENT) {
    fd = OpenRetrying(path, O_RDWR | O_CREAT | O_EXCL, 0644);
    created = fd >= 0;
  }
  Descriptor file(fd, path);
  if (fd < 0) Fail("cannot open", path);
  off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) Fail("cannot find the end of", path);
  return {std::move(file), static_cast<std::uint64_t>(end), created};
}

std::optional<char> LastByte(const AppendFile& target) {
  if (target.size == 0) return std::nullopt;
  char byte;
  ssize_t n;
  do {
    n = pread(target.file.fd(), &byte, 1, static_cast<off_t>(target.size - 1));
  } while (n < 0 && errno == EINTR);
  if (n < 0) Fail("cannot read", target.file.path());
  if (n == 0) return std::nullopt;
  return byte;
}

void WriteAndSync(const AppendFile& target, std::string_view bytes) {
  WriteAll(target.file, bytes);
  Sync(target.file);
}

void CutBack(const AppendFile& target) {
  if (ftruncate(target.file.fd(), static_cast<off_t>(target.size)) != 0) {
    Fail("cannot cut back", target.file.path());
  }
  Sync(target.file);
}

}  // namespace echoback::adapter
