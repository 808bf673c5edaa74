// The host's lock on its import file: a file of its own (mail.lck beside
// mail.in) whose existence is the lock. Whoever creates it with O_EXCL owns
// it and removes it when done. The host treats a lock older than an hour as
// left behind, and so does the adapter; a lock of the adapter's own names
// its process and the import file's length before the append, so that one
// left by a run that was killed is known at once and its half append cut
// off.
#ifndef ECHOBACK_FBB_IMPORT_LOCK_H_
#define ECHOBACK_FBB_IMPORT_LOCK_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fbb/files.h"

namespace echoback::fbb {

inline constexpr std::chrono::milliseconds kLockWait{2000};
inline constexpr std::chrono::seconds kStaleLockAge{3600};

// What a lock of the adapter's holds: "echoback-fbb PID LENGTH" and a line
// feed.
std::string LockNote(long process, std::uint64_t import_length);
struct LockOwner {
  long process;
  std::uint64_t import_length;
};
std::optional<LockOwner> ReadLockNote(std::string_view note);

class ImportLock {
 public:
  // Takes the lock of `import_file`, waiting at most `wait` while another
  // holds it. A lock left behind goes first: one older than kStaleLockAge,
  // or one of the adapter's whose process is gone, after the import file
  // is cut back to the length it names. Raises a Failure when the lock was
  // not had in time or cannot be made.
  ImportLock(std::string path, const std::string& import_file,
             std::chrono::milliseconds wait = kLockWait);
  ~ImportLock();  // removes the lock file; a failure goes to standard error
  ImportLock(const ImportLock&) = delete;
  ImportLock& operator=(const ImportLock&) = delete;

  // Notes in the lock the import file's length before the append.
  void NoteLength(std::uint64_t import_length);

 private:
  std::string path_;
  std::optional<Descriptor> file_;
};

}  // namespace echoback::fbb

#endif  // ECHOBACK_FBB_IMPORT_LOCK_H_
