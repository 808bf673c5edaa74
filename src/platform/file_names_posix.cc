#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/file_names.h"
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

// Whether the listing is of the directory `st` describes.
bool ListsDirectory(const struct stat& st) {
  return listing.valid && listing.device == st.st_dev &&
         listing.inode == st.st_ino;
}

const std::vector<std::string>& DirectoryNames() {
  struct stat st {};
  if (stat(".", &st) != 0) {
    listing.valid = false;
    listing.names.clear();
    return listing.names;
  }
  if (ListsDirectory(st) && listing.changed.tv_sec == st.st_mtim.tv_sec &&
      listing.changed.tv_nsec == st.st_mtim.tv_nsec) {
    return listing.names;
  }
  listing = Listing();
  DIR* dir = opendir(".");
  if (dir == nullptr) return listing.names;
  while (dirent* entry = readdir(dir))
    listing.names.emplace_back(entry->d_name);
  closedir(dir);
  listing.valid = true;
  listing.device = st.st_dev;
  listing.inode = st.st_ino;
  listing.changed = st.st_mtim;
  return listing.names;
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
  if (!listing.valid || stat(".", &st) != 0 || !ListsDirectory(st)) {
    listing.valid = false;
    return;
  }
  listing.names.push_back(name);
  listing.changed = st.st_mtim;
}

std::string Resolve(const std::string& name) {
  struct stat st {};
  if (lstat(name.c_str(), &st) == 0) return name;
  std::string found;
  for (const std::string& entry : DirectoryNames()) {
    if (SameIgnoringCase(entry.c_str(), name) &&
        (found.empty() || entry < found) && IsOrdinaryFile(entry)) {
      found = entry;
    }
  }
  return found.empty() ? name : found;
}

}  // namespace echoback
