#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file_commit.h"
#include "platform/file_names.h"
#include "platform/posix_fd.h"
#include "platform/run_directory.h"
#include "platform/system_failure.h"

namespace echoback {

namespace {

// The listing may hold a name that is gone since.
bool IsOrdinaryFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

void RunDirectory::Open() {
  fd_ = OpenOrRaise(".", O_RDONLY | O_DIRECTORY, Operation::kOpenExisting);
  listed_through_fd_ = false;
}

void RunDirectory::Close() {
  fd_ = UniqueFd();
  listed_through_fd_ = false;
}

bool RunDirectory::LookAtDirectory(struct stat& st) const {
  return (fd_.valid() ? fstat(fd_.get(), &st) : stat(".", &st)) == 0;
}

bool RunDirectory::Lists(const struct stat& st) const {
  return listing_.valid && listing_.directory == IdentityOf(st);
}

// Its identity and modification time are taken from the descriptor the names
// are read through, before they are read: a change during the listing makes
// the next lookup list again. 0, or the error that left it unlisted.
int RunDirectory::List() {
  listing_ = Listing();
  UniqueFd opened;
  int dir = fd_.get();
  if (dir < 0) {
    opened = OpenFd(".", O_RDONLY | O_DIRECTORY);
    dir = opened.get();
  } else if (listed_through_fd_ && lseek(dir, 0, SEEK_SET) != 0) {
    return errno;
  }
  struct stat st {};
  if (dir < 0 || fstat(dir, &st) != 0) return errno;
  if (!opened.valid()) listed_through_fd_ = true;
  for (;;) {
    ssize_t n = RetryOnEintr(
        [&] { return getdents64(dir, entries_, sizeof entries_); });
    if (n == 0) break;
    if (n < 0) {
      // A listing cut short would tell a file missing that is there.
      listing_ = Listing();
      return errno;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries_ + at);
      listing_.names.emplace_back(entry->d_name);
      at += entry->d_reclen;
    }
  }
  listing_.valid = true;
  listing_.directory = IdentityOf(st);
  listing_.changed = st.st_mtim;
  return 0;
}

// The listing, made anew unless the directory is the one listed and
// unchanged since.
const RunDirectory::Listing& RunDirectory::CurrentListing() {
  if (listing_.valid) {
    struct stat st {};
    if (LookAtDirectory(st) && Lists(st) &&
        SameTime(listing_.changed, st.st_mtim)) {
      return listing_;
    }
  }
  listing_error_ = List();
  return listing_;
}

// Once the directory is listed, the listing answers alone: it holds the
// exact name whenever something of that name exists.
ResolvedName RunDirectory::Resolve(const std::string& name) {
  struct stat st {};
  if (!listing_.valid && lstat(name.c_str(), &st) == 0) {
    return ResolvedName{name, false};
  }
  return ResolveMissing(name);
}

// The listing holds every kind of entry: the exact name is there when
// something of that name exists that a path lookup does not reach (a
// dangling symbolic link).
ResolvedName RunDirectory::ResolveMissing(const std::string& name) {
  const Listing& current = CurrentListing();
  std::string_view found = ChooseName(current.names, name, IsOrdinaryFile);
  if (!found.empty()) return ResolvedName{std::string(found), false};
  return current.valid ? ResolvedName{name, true}
                       : ResolvedName{name, false, listing_error_};
}

void RunDirectory::Created(const std::string& name) {
  changed_ = true;
  struct stat st {};
  if (!listing_.valid || !LookAtDirectory(st) || !Lists(st)) {
    listing_.valid = false;
    return;
  }
  listing_.names.push_back(name);
  listing_.changed = st.st_mtim;
}

void RunDirectory::Sync() {
  if (!changed_) return;
  if (fd_.valid()) {
    SyncFd(fd_.get(), ".");
  } else {
    SyncPath(".");
  }
  changed_ = false;
}

}  // namespace echoback
