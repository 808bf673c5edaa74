// Which file a name or a descriptor stands for (its device and inode), and
// what a run may read or write: only a regular file. The file layer looks at
// every file it opens before it uses it, and at a name again before it
// trusts that the name still names the file it holds. Internal to the file
// layer; failures raise the run failure of the error table.
#ifndef ECHOBACK_PLATFORM_FILE_IDENTITY_H_
#define ECHOBACK_PLATFORM_FILE_IDENTITY_H_

#include <sys/stat.h>

#include <string>

namespace echoback {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

inline FileIdentity IdentityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino};
}

// What the descriptor just opened on `path` has open; raises the failure of
// a refused look.
struct stat LookAtOpened(int fd, const std::string& path);

// Raises kPathFileAccessError, as for a directory, unless `st` is a regular
// file's.
void RequireRegular(const struct stat& st, const std::string& path);

// The identity of the regular file just opened on `path`: LookAtOpened and
// RequireRegular in one.
FileIdentity LookAtRegular(int fd, const std::string& path);

// Whether `name` names the file of `identity` now; false also when the name
// cannot be looked up.
bool StillNamed(const FileIdentity& identity, const std::string& name);

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_FILE_IDENTITY_H_
