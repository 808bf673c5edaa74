#include <sys/stat.h>

#include <cerrno>

#include "platform/file_identity.h"
#include "platform/system_failure.h"
#include "text/run_failure.h"

namespace echoback {

struct stat LookAtOpened(int fd, const std::string& path) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    RaiseSystemFailure(errno, Operation::kOpenExisting, path);
  }
  return st;
}

// Only a regular file is read or written: a FIFO would swallow replies or
// hold the run up for ever, a device such as /dev/null or /dev/zero would
// swallow them or feed the run bytes without end.
void RequireRegular(const struct stat& st, const std::string& path) {
  if (!S_ISREG(st.st_mode)) {
    throw RunFailure(kPathFileAccessError, path + ": not a regular file");
  }
}

FileIdentity LookAtRegular(int fd, const std::string& path) {
  struct stat st = LookAtOpened(fd, path);
  RequireRegular(st, path);
  return IdentityOf(st);
}

bool StillNamed(const FileIdentity& identity, const std::string& name) {
  struct stat named {};
  return stat(name.c_str(), &named) == 0 && IdentityOf(named) == identity;
}

}  // namespace echoback
