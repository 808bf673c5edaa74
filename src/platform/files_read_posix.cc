#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/files_read.h"
#include "platform/run_directory.h"
#include "platform/system_failure.h"
#include "text/run_failure.h"

namespace echoback {

namespace {

// The name a file the run has read is moved to before it is deleted. A name
// with a '+' is none the mailbox's names can be, and one name per directory
// is enough, since the run lock lets one run at a time delete there.
constexpr char kDeletingName[] = "ECHOBACK+DELETE";

// Where a file moved aside that is not the one read is kept when yet another
// has taken its name meanwhile: no run takes a name with a '+', and no other
// file has that inode number while this one stands there.
std::string KeptAsideName(const FileIdentity& file) {
  return "ECHOBACK+KEPT+" + std::to_string(file.inode);
}

// Moves the file under the run's own name to `to` unless a file stands
// there; false, with errno set, when it did not go. A file system without
// the no-replace rename has the plain one.
bool MoveAsideFileTo(const std::string& to) {
  if (renameat2(AT_FDCWD, kDeletingName, AT_FDCWD, to.c_str(),
                RENAME_NOREPLACE) == 0) {
    return true;
  }
  return errno == EINVAL && rename(kDeletingName, to.c_str()) == 0;
}

// Deletes the file that `path` names when it is the file `read`, and leaves
// no moment in which another put in its place would be deleted instead: the
// name's file is first moved to the run's own name, looked at there and
// deleted only when it is the one read. Another file goes back to its name,
// unless yet another has taken the name meanwhile (then it is kept under
// KeptAsideName, for the operator), and the deletion fails with
// kFileNotFound, as for a file that is gone. A file that cannot be looked at
// there, or not unlinked, goes back the same way.
void DeleteFileRead(const std::string& path, const FileIdentity& read,
                    RunDirectory& directory) {
  if (rename(path.c_str(), kDeletingName) != 0) {
    RaiseSystemFailure(errno, Operation::kDelete, path);
  }
  directory.Changed();
  struct stat st {};
  int error = 0;
  if (stat(kDeletingName, &st) != 0) {
    error = errno;
  } else if (IdentityOf(st) != read) {
    error = ENOENT;
  } else if (unlink(kDeletingName) == 0) {
    return;
  } else {
    error = errno;
  }
  if (!MoveAsideFileTo(path) && errno == EEXIST && error == ENOENT) {
    // A message too, which the next run's move would replace unread.
    std::string kept = KeptAsideName(IdentityOf(st));
    if (MoveAsideFileTo(kept)) {
      throw RunFailure(kFileNotFound,
                       path + ": not the file read, kept as " + kept);
    }
  }
  if (error == ENOENT) {
    throw RunFailure(kFileNotFound, path + ": not the file read");
  }
  RaiseSystemFailure(error, Operation::kDelete, path);
}

}  // namespace

void FilesRead::Note(const std::string& path, const FileIdentity& file) {
  for (auto& [name, last] : read_) {
    if (name == path) {
      last = file;
      return;
    }
  }
  read_.emplace_back(path, file);
}

void FilesRead::Delete(const std::string& path, RunDirectory& directory) {
  auto read = std::find_if(read_.begin(), read_.end(), [&](const auto& entry) {
    return entry.first == path;
  });
  if (read != read_.end()) {
    DeleteFileRead(path, read->second, directory);
    read_.erase(read);
    return;
  }
  if (unlink(path.c_str()) != 0) {  // EISDIR for a directory
    RaiseSystemFailure(errno, Operation::kDelete, path);
  }
  directory.Changed();
}

}  // namespace echoback
