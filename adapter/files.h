// The adapter's file-system calls: whole files read and written, folders
// made and removed, the lock file created exclusively, and an append that
// can be cut back. Each raises a Failure that names the path and the
// system's reason. They stand on the POSIX base: every descriptor is a
// UniqueFd opened close-on-exec, every call a signal interrupts is retried
// (RetryOnEintr), and the lock and the folder sync are the base's.
#ifndef ECHOBACK_ADAPTER_FILES_H_
#define ECHOBACK_ADAPTER_FILES_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix_fd.h"

namespace echoback::adapter {

std::string ReadWholeFile(const std::string& path);

// The file's bytes; nothing when there is no such file.
std::optional<std::string> ReadFileIfPresent(const std::string& path);

// Closes `file`, named `path`, now; raises a Failure when the close reports
// a write the system could not complete.
void CloseFile(UniqueFd& file, const std::string& path);

// A file written, and synced when asked, before any name shows it, so that
// neither a reader nor a run killed meanwhile ever finds it part written:
// the bytes go to an unnamed file in `folder` (O_TMPFILE) or, on a file
// system without those, to the hidden name ".new.PID" there, and the file
// is then linked under a free name. The hidden name goes with the object.
class NewFile {
 public:
  NewFile(const std::string& folder, std::string_view bytes, unsigned mode,
          bool sync);
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Gives the file the name `path`, in the same folder, unless that name is
  // taken (false).
  bool LinkAs(const std::string& path);
  // The open file, named as last linked.
  UniqueFd& file() { return file_; }

 private:
  UniqueFd file_;
  std::string hidden_;  // empty for an unnamed file
};

// Creates `path` holding `bytes`, as exclusively as O_CREAT|O_EXCL, never
// seen empty (NewFile), and returns it open for writing. Nothing when a file
// of that name is there already.
std::optional<UniqueFd> CreateExclusiveWith(const std::string& path,
                                            std::string_view bytes);

// Puts `bytes` in place of the file `path` at once: written under
// "PATH.new", synced, renamed over `path`, and the folder synced.
void ReplaceFile(const std::string& path, std::string_view bytes);

// Writes `bytes` at the start of the open file `file`, named `path`, and
// syncs it.
void WriteAtStartAndSync(const UniqueFd& file, const std::string& path,
                         std::string_view bytes);

// Takes an flock(2) lock of `path` (created when missing) without waiting;
// nothing when another holds it. The lock goes with the descriptor.
std::optional<UniqueFd> TryLockFile(const std::string& path);

// The file's size; nothing when there is no such file.
std::optional<std::uint64_t> FileSize(const std::string& path);

// Cuts the file to `size` bytes when it is longer; a missing file is left
// missing.
void TruncateIfLonger(const std::string& path, std::uint64_t size);

// How long ago `path` was last modified; nothing when there is no such file.
std::optional<std::chrono::seconds> ModifiedAgo(const std::string& path);

// Removes the file; false when there was none.
bool RemoveFile(const std::string& path);

// Removes the file, if there is one, for a run that goes on either way: a
// Failure is said (Say), not raised.
void RemoveFileOrSay(const std::string& path);

// Writes a new file of `mode` whole, unsynced: for the scratch files of a
// work folder, which only this run reads. False when the name is taken.
bool WriteNewFile(const std::string& path, std::string_view bytes,
                  unsigned mode = 0644);

// Makes the folder unless it is there already.
void MakeFolder(const std::string& path, unsigned mode = 0755);

// Makes a new folder of mode 0700 named `prefix` and six more characters.
std::string MakeUniqueFolder(const std::string& prefix);

// Makes `path` a folder of mode 0700 unless it is there already, then
// raises a Failure unless it is this user's alone: a folder, not a link to
// one (lstat), of this process's user, that no other user may write in,
// in a folder of root's or this user's where no other user may rename it
// away (one that others cannot write in, or a sticky one).
void MakePrivateFolder(const std::string& path);

// Removes the files in the folder, then the folder itself.
void RemoveFolder(const std::string& path);

// The names in the folder, "." and ".." aside, at most `most` of them in
// the folder's own order; none when there is no such folder.
std::vector<std::string> FolderEntries(
    const std::string& path,
    std::size_t most = std::numeric_limits<std::size_t>::max());

// False when the folder `path` holds no folder: its link count is 2 (its
// name and its "."), as the memory file system and most others count a
// folder's links. A count of another kind (btrfs gives 1) or a failure to
// look gives true.
bool MayHoldFolders(const std::string& path);

// True when `path` is a folder (not a link to one) of this process's user.
bool IsOwnFolder(const std::string& path);

// True when something has the name `path` (a link counts, wherever it
// points).
bool NameExists(const std::string& path);

// Puts the folder's entries (files made, removed) to stable storage: the
// POSIX base's SyncFolder, whose error number it raises as a Failure.
void SyncFolder(const std::string& path);

// The folder part of a path: "." when it has none.
std::string FolderOf(const std::string& path);

std::string CurrentFolder();
void ChangeFolder(const std::string& path);

// `path` as seen from the current folder, beginning "/".
std::string AbsolutePath(const std::string& path);

// A file opened for appending: its name, its size when it was opened, and
// whether it was created by the opening.
struct AppendFile {
  UniqueFd file;
  std::string path;
  std::uint64_t size;
  bool created;
};

AppendFile OpenForAppend(const std::string& path);

// The file's last byte; nothing when it is empty.
std::optional<char> LastByte(const AppendFile& target);

// Writes all of `bytes` at the end, then syncs the file.
void WriteAndSync(const AppendFile& target, std::string_view bytes);

// Puts the file back to `size` bytes and syncs it.
void CutBack(const AppendFile& target);

}  // namespace echoback::adapter

#endif  // ECHOBACK_ADAPTER_FILES_H_
