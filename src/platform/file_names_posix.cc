#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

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

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Resolve(const std::string& name) {
  struct stat st {};
  if (lstat(name.c_str(), &st) == 0) return name;
  DIR* dir = opendir(".");
  if (dir == nullptr) return name;
  std::string found;
  while (dirent* entry = readdir(dir)) {
    if (SameIgnoringCase(entry->d_name, name) &&
        (found.empty() || std::strcmp(entry->d_name, found.c_str()) < 0) &&
        !IsDirectory(entry->d_name)) {
      found = entry->d_name;
    }
  }
  closedir(dir);
  return found.empty() ? name : found;
}

}  // namespace echoback
