#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_names.h"
#include "platform/held_directory.h"
#include "platform/posix_fd.h"
#include "text/run_failure.h"
#include "text/text.h"

namespace echoback {

namespace {

bool SameIgnoringCase(const char* a, const std::string& b) {
  std::size_t i = 0;
  for (; a[i] != '\0' && i < b.size(); ++i) {
    if (UpperCaseByte(a[i]) != UpperCaseByte(b[i])) return false;
  }
  return a[i] == '\0' && i == b.size();
}

// The directory's names, listed once and used again while the directory
// stays the same one, unchanged since (the same modification time) but for
// the files the run created itself.
struct Listing {
  bool valid = false;
  dev_t device = 0;
  ino_t inode = 0;
  timespec changed{};
  std::vector<std::string> names;
};

Listing listing;

// The current directory's identity and modification time, taken through the
// descriptor the run lock holds when there is one.
bool StatDirectory(struct stat& st) {
  int held = HeldDirectory();
  return (held >= 0 ? fstat(held, &st) : stat(".", &st)) == 0;
}

// The held descriptor last listed through: a listing through it again reads
// from its start.
int listed_through = -1;

// Whether the listing is of the directory `st` describes.
bool ListsDirectory(const struct stat& st) {
  return listing.valid && listing.device == st.st_dev &&
         listing.inode == st.st_ino;
}

// The listing's entries are read into static storage: the listing grows no
// heap block of its own, as the buffer of an opendir() would.
alignas(dirent64) char entry_buffer[32 * 1024];

// Lists the directory anew; 0, or the error that left it unlisted. Its
// identity and modification time are taken from the descriptor the names are
// read through, before they are read: a change during the listing makes the
// next lookup list again.
int ListDirectory() {
  listing = Listing();
  UniqueFd opened;
  int dir = HeldDirectory();
  if (dir < 0) {
    opened = OpenFd(".", O_RDONLY | O_DIRECTORY);
    dir = opened.get();
  } else if (dir == listed_through && lseek(dir, 0, SEEK_SET) != 0) {
    return errno;
  }
  struct stat st {};
  if (dir < 0 || fstat(dir, &st) != 0) return errno;
  if (!opened.valid()) listed_through = dir;
  for (;;) {
    ssize_t n = RetryOnEintr(
        [&] { return getdents64(dir, entry_buffer, sizeof entry_buffer); });
    if (n == 0) break;
    if (n < 0) {
      // A listing cut short would tell a file missing that is there.
      listing = Listing();
      return errno;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entry_buffer + at);
      listing.names.emplace_back(entry->d_name);
      at += entry->d_reclen;
    }
  }
  listing.valid = true;
  listing.device = st.st_dev;
  listing.inode = st.st_ino;
  listing.changed = st.st_mtim;
  return 0;
}

// The error of the last listing that failed.
int listing_error = 0;

// The listing, made anew unless the directory is the one listed and
// unchanged since.
const Listing& CurrentListing() {
  if (listing.valid) {
    struct stat st {};
    if (StatDirectory(st) && ListsDirectory(st) &&
        listing.changed.tv_sec == st.st_mtim.tv_sec &&
        listing.changed.tv_nsec == st.st_mtim.tv_nsec) {
      return listing;
    }
  }
  listing_error = ListDirectory();
  return listing;
}

// The listing may hold a name that is gone since.
bool IsOrdinaryFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

// Names live in the current directory and hold none of the bytes that the
// mailbox's file system forbids; a directory part is refused as well.
void CheckName(const std::string& name) {
  if (name.empty()) throw RunFailure(kBadFileName, "empty file name");
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    unsigned char first = static_cast<unsigned char>(name[0]) | 0x20;
    if (c == ':' && i == 1 && first >= 'a' && first <= 'z') {
      throw RunFailure(kDeviceUnavailable, name + ": no such drive");
    }
    if (c < 32 || std::strchr("\"+,;<=>[]|:/\\", c) != nullptr) {
      throw RunFailure(kBadFileName, name + ": bad file name");
    }
  }
}

void NoteCreated(const std::string& name) {
  struct stat st {};
  if (!listing.valid || !StatDirectory(st) || !ListsDirectory(st)) {
    listing.valid = false;
    return;
  }
  listing.names.push_back(name);
  listing.changed = st.st_mtim;
}

bool DirectoryListed() { return listing.valid; }

ResolvedName ResolveMissing(const std::string& name) {
  const Listing& current = CurrentListing();
  std::string found;
  for (const std::string& entry : current.names) {
    // The listing holds every kind of entry: the exact name is there when
    // something of that name exists that a path lookup does not reach (a
    // dangling symbolic link).
    if (entry == name) return ResolvedName{name, false};
    if (SameIgnoringCase(entry.c_str(), name) &&
        (found.empty() || entry < found) && IsOrdinaryFile(entry)) {
      found = entry;
    }
  }
  if (found.empty()) {
    return current.valid ? ResolvedName{name, true}
                         : ResolvedName{name, false, listing_error};
  }
  return ResolvedName{found, false};
}

// Once the directory is listed, the listing answers alone: it holds the
// exact name whenever something of that name exists.
ResolvedName Resolve(const std::string& name) {
  struct stat st {};
  if (!listing.valid && lstat(name.c_str(), &st) == 0) {
    return ResolvedName{name, false};
  }
  return ResolveMissing(name);
}

}  // namespace echoback
