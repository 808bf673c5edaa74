#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "adapter/failure.h"
#include "adapter/files.h"
#include "platform/file_lock.h"
#include "platform/storage_sync.h"

namespace echoback::adapter {

namespace {

void WriteAll(const UniqueFd& file, const std::string& path,
              std::string_view bytes) {
  if (int error = WriteWhole(file.get(), bytes)) {
    throw Failure(error, "cannot write", path);
  }
}

void Sync(const UniqueFd& file, const std::string& path) {
  if (int error = SyncOpen(file.get())) {
    throw Failure(error, "cannot sync", path);
  }
}

// The status of what `path` names (the link itself unless `follow`);
// nothing when there is no such name.
std::optional<struct stat> StatIfPresent(const std::string& path,
                                         bool follow = true) {
  struct stat status {};
  if ((follow ? stat(path.c_str(), &status) : lstat(path.c_str(), &status)) ==
      0) {
    return status;
  }
  if (errno == ENOENT) return std::nullopt;
  throw Failure(errno, "cannot look at", path);
}

// The file is closed without a check when its owner goes: the bytes are
// in hand, and a failed close of a file only read changes nothing of them
// (a request read whole is kept, not given up).
std::string ReadAll(const UniqueFd& file, const std::string& path) {
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n =
        RetryOnEintr([&] { return read(file.get(), buffer, sizeof buffer); });
    if (n < 0) throw Failure(errno, "cannot read", path);
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// Creates `path` empty, of `mode`, with O_CREAT|O_EXCL, and returns it open
// for writing; nothing when a file of that name is there already.
std::optional<UniqueFd> CreateExclusive(const std::string& path,
                                        unsigned mode) {
  UniqueFd file = OpenFd(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
  if (!file.valid()) {
    if (errno == EEXIST) return std::nullopt;
    throw Failure(errno, "cannot create", path);
  }
  return file;
}

}  // namespace

void CloseFile(UniqueFd& file, const std::string& path) {
  if (int error = file.Close()) throw Failure(error, "cannot close", path);
}

std::string ReadWholeFile(const std::string& path) {
  UniqueFd file = OpenFd(path.c_str(), O_RDONLY);
  if (!file.valid()) throw Failure(errno, "cannot open", path);
  return ReadAll(file, path);
}

// One open: a missing file is told by its failure.
std::optional<std::string> ReadFileIfPresent(const std::string& path) {
  UniqueFd file = OpenFd(path.c_str(), O_RDONLY);
  if (!file.valid()) {
    if (errno == ENOENT) return std::nullopt;
    throw Failure(errno, "cannot open", path);
  }
  return ReadAll(file, path);
}

// An unnamed file is linked through its /proc name; the hidden name of a
// file system without unnamed files is linked as it is, which, as linkat
// does, never replaces a name.
NewFile::NewFile(const std::string& folder, std::string_view bytes,
                 unsigned mode, bool sync)
    : file_(OpenFd(folder.c_str(), O_TMPFILE | O_WRONLY, mode)) {
  if (!file_.valid()) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      throw Failure(errno, "cannot make a file in", folder);
    }
    std::string hidden = folder + "/.new." + std::to_string(getpid());
    // A name this process id left when it was another, killed, run.
    unlink(hidden.c_str());
    file_ =
        OpenFd(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (!file_.valid()) throw Failure(errno, "cannot create", hidden);
    hidden_ = hidden;
  }
  const std::string& name = hidden_.empty() ? folder : hidden_;
  WriteAll(file_, name, bytes);
  if (sync) Sync(file_, name);
}

NewFile::~NewFile() {
  if (!hidden_.empty()) unlink(hidden_.c_str());
}

bool NewFile::LinkAs(const std::string& path) {
  int linked =
      hidden_.empty()
          ? linkat(AT_FDCWD,
                   ("/proc/self/fd/" + std::to_string(file_.get())).c_str(),
                   AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW)
          : link(hidden_.c_str(), path.c_str());
  if (linked != 0) {
    if (errno == EEXIST) return false;
    throw Failure(errno, "cannot create", path);
  }
  return true;
}

std::optional<UniqueFd> CreateExclusiveWith(const std::string& path,
                                            std::string_view bytes) {
  NewFile file(FolderOf(path), bytes, 0644, false);
  if (!file.LinkAs(path)) return std::nullopt;
  return std::move(file.file());
}

void ReplaceFile(const std::string& path, std::string_view bytes) {
  std::string next = path + ".new";
  UniqueFd file = OpenFd(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!file.valid()) throw Failure(errno, "cannot create", next);
  WriteAll(file, next, bytes);
  Sync(file, next);
  CloseFile(file, next);
  if (rename(next.c_str(), path.c_str()) != 0) {
    throw Failure(errno, "cannot replace", path);
  }
  SyncFolder(FolderOf(path));
}

// A short write is followed by one for the rest, which either writes more
// or fails with the error that stopped the first.
void WriteAtStartAndSync(const UniqueFd& file, const std::string& path,
                         std::string_view bytes) {
  for (off_t at = 0; !bytes.empty();) {
    ssize_t n = RetryOnEintr(
        [&] { return pwrite(file.get(), bytes.data(), bytes.size(), at); });
    if (n < 0) throw Failure(errno, "cannot write", path);
    bytes.remove_prefix(static_cast<std::size_t>(n));
    at += n;
  }
  Sync(file, path);
}

std::optional<UniqueFd> TryLockFile(const std::string& path) {
  UniqueFd file = OpenFd(path.c_str(), O_RDWR | O_CREAT, 0600);
  if (!file.valid()) throw Failure(errno, "cannot open", path);
  int error = LockExclusive(file.get(), LockWait::kTry);
  if (error == 0) return file;
  if (error == EWOULDBLOCK) return std::nullopt;
  throw Failure(error, "cannot lock", path);
}

std::optional<std::uint64_t> FileSize(const std::string& path) {
  std::optional<struct stat> status = StatIfPresent(path);
  if (!status) return std::nullopt;
  return static_cast<std::uint64_t>(status->st_size);
}

void TruncateIfLonger(const std::string& path, std::uint64_t size) {
  std::optional<std::uint64_t> now = FileSize(path);
  if (now && *now > size &&
      truncate(path.c_str(), static_cast<off_t>(size)) != 0) {
    throw Failure(errno, "cannot cut back", path);
  }
}

std::optional<std::chrono::seconds> ModifiedAgo(const std::string& path) {
  std::optional<struct stat> status = StatIfPresent(path);
  if (!status) return std::nullopt;
  return std::chrono::seconds(std::time(nullptr) - status->st_mtime);
}

bool RemoveFile(const std::string& path) {
  if (unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  throw Failure(errno, "cannot remove", path);
}

void RemoveFileOrSay(const std::string& path) {
  try {
    RemoveFile(path);
  } catch (const Failure& failure) {
    Say(failure.what());
  }
}

bool WriteNewFile(const std::string& path, std::string_view bytes,
                  unsigned mode) {
  std::optional<UniqueFd> file = CreateExclusive(path, mode);
  if (!file) return false;
  try {
    WriteAll(*file, path, bytes);
    CloseFile(*file, path);
  } catch (const Failure&) {
    unlink(path.c_str());
    throw;
  }
  return true;
}

void MakeFolder(const std::string& path, unsigned mode) {
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    throw Failure(errno, "cannot make the folder", path);
  }
}

std::string MakeUniqueFolder(const std::string& prefix) {
  std::string name = prefix + "XXXXXX";
  if (mkdtemp(name.data()) == nullptr) {
    throw Failure(errno, "cannot make a folder", name);
  }
  return name;
}

// readdir cannot tell its end from a failure but by errno.
std::vector<std::string> FolderEntries(const std::string& path,
                                       std::size_t most) {
  std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(path.c_str()), closedir);
  if (folder == nullptr) {
    if (errno == ENOENT) return {};
    throw Failure(errno, "cannot open the folder", path);
  }
  std::vector<std::string> names;
  while (names.size() < most) {
    errno = 0;
    dirent* entry = readdir(folder.get());
    if (entry == nullptr) {
      if (errno != 0) throw Failure(errno, "cannot read the folder", path);
      break;
    }
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

void RemoveFolder(const std::string& path) {
  for (const std::string& name : FolderEntries(path)) {
    RemoveFile(path + "/" + name);
  }
  if (rmdir(path.c_str()) != 0) {
    throw Failure(errno, "cannot remove the folder", path);
  }
}

bool MayHoldFolders(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) != 0 || status.st_nlink != 2;
}

bool IsOwnFolder(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == geteuid();
}

bool NameExists(const std::string& path) {
  return StatIfPresent(path, false).has_value();
}

// The parent is looked at first: once no other user can rename entries in
// it, the folder the second look finds stays the one its name names. The
// parent is a system folder, which may be reached through a link of root's
// (/dev/shm to /run/shm): it is looked at where the link leads. Neither may
// be missing.
void MakePrivateFolder(const std::string& path) {
  MakeFolder(path, 0700);
  std::string parent = FolderOf(path);
  std::optional<struct stat> status = StatIfPresent(parent);
  if (!status) throw Failure(ENOENT, "cannot look at", parent);
  bool others_write = (status->st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (!S_ISDIR(status->st_mode) ||
      (status->st_uid != 0 && status->st_uid != geteuid()) ||
      (others_write && (status->st_mode & S_ISVTX) == 0)) {
    throw Failure(parent + " lets other users rename " + path);
  }
  status = StatIfPresent(path, false);
  if (!status) throw Failure(ENOENT, "cannot look at", path);
  if (!S_ISDIR(status->st_mode) || status->st_uid != geteuid() ||
      (status->st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw Failure(path + " is not a folder of this user's alone");
  }
}

void SyncFolder(const std::string& path) {
  if (int error = echoback::SyncFolder(path)) {
    throw Failure(error, "cannot sync", path);
  }
}

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string CurrentFolder() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) {
    throw Failure(errno, "cannot name the current folder", ".");
  }
  return buffer;
}

void ChangeFolder(const std::string& path) {
  if (chdir(path.c_str()) != 0) throw Failure(errno, "cannot enter", path);
}

std::string AbsolutePath(const std::string& path) {
  return path.starts_with('/') ? path : CurrentFolder() + "/" + path;
}

// Without O_APPEND: the bytes go where the file ended when it was opened,
// the size that a failed write is cut back to.
AppendFile OpenForAppend(const std::string& path) {
  bool created = false;
  UniqueFd file = OpenFd(path.c_str(), O_RDWR);
  if (!file.valid() && errno == ENOENT) {
    file = OpenFd(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    created = file.valid();
  }
  if (!file.valid()) throw Failure(errno, "cannot open", path);
  off_t end = lseek(file.get(), 0, SEEK_END);
  if (end < 0) throw Failure(errno, "cannot find the end of", path);
  return {std::move(file), path, static_cast<std::uint64_t>(end), created};
}

std::optional<char> LastByte(const AppendFile& target) {
  if (target.size == 0) return std::nullopt;
  char byte;
  ssize_t n = RetryOnEintr([&] {
    return pread(target.file.get(), &byte, 1,
                 static_cast<off_t>(target.size - 1));
  });
  if (n < 0) throw Failure(errno, "cannot read", target.path);
  if (n == 0) return std::nullopt;
  return byte;
}

void WriteAndSync(const AppendFile& target, std::string_view bytes) {
  WriteAll(target.file, target.path, bytes);
  Sync(target.file, target.path);
}

void CutBack(const AppendFile& target) {
  if (ftruncate(target.file.get(), static_cast<off_t>(target.size)) != 0) {
    throw Failure(errno, "cannot cut back", target.path);
  }
  Sync(target.file, target.path);
}

}  // namespace echoback::adapter
