// The host's lock on its import file: a file of its own (mail.lck beside
// mail.in) whose existence is the lock. Whoever creates it with O_EXCL owns
// it and removes it when done; the host never removes another's. Runs of
// the adapter first exclude each other with an flock of their own file, so
// that two runs never judge a left-behind lock at the same time.
//
// A lock of the adapter's names its run (Owner) from the moment it exists,
// and, before the append, the import file's length before and after it and
// the kept copy the append answers. A lock whose run is gone is taken over
// at once: an append it left unfinished is cut off; a complete one is kept
// and its copy recorded as answered (AnsweredRecord), as the run would have
// done next. A lock older than an hour is taken as left behind, whoever
// made it.
#ifndef ECHOBACK_FBB_IMPORT_LOCK_H_
#define ECHOBACK_FBB_IMPORT_LOCK_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "adapter/answered.h"
#include "adapter/files.h"
#include "adapter/owner.h"

namespace echoback::fbb {

inline constexpr std::chrono::milliseconds kLockWait{2000};
inline constexpr std::chrono::seconds kStaleLockAge{3600};

// What a lock of the adapter's holds: "echoback-fbb PID START BOOT", then
// " LENGTH END" once the append is about to start, with " NAME" when it
// answers a kept copy, and a line feed.
struct LockNote {
  adapter::Owner owner;
  struct Append {
    std::uint64_t length;  // the import file's length before the append
    std::uint64_t end;     // and after it
    std::string answers;   // the kept copy's name; empty for none
  };
  std::optional<Append> append;
};
std::string LockNoteText(const LockNote& note);
std::optional<LockNote> ReadLockNote(std::string_view text);

class ImportLock {
 public:
  // Takes the adapters' lock `adapter_lock`, then the host's lock `path`
  // of `import_file`, waiting at most `wait` for both together; a complete
  // append of a gone run's goes into `answered`. Raises a Failure when they
  // were not had in time or cannot be made.
  ImportLock(std::string path, const std::string& import_file,
             const std::string& adapter_lock,
             const adapter::AnsweredRecord& answered,
             std::chrono::milliseconds wait = kLockWait);
  ~ImportLock();  // removes the lock file; a Failure to remove it is said (Say)
  ImportLock(const ImportLock&) = delete;
  ImportLock& operator=(const ImportLock&) = delete;

  // Notes in the lock, durably, the lengths before and after the append
  // and the kept copy it answers (empty for none).
  void NoteAppend(std::uint64_t length, std::uint64_t end,
                  const std::string& answers);

 private:
  std::optional<UniqueFd> adapters_;
  std::string path_;
  adapter::Owner owner_;
  std::optional<UniqueFd> file_;
};

}  // namespace echoback::fbb

#endif  // ECHOBACK_FBB_IMPORT_LOCK_H_
