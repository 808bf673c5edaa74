// The host's lock on its import file: a file of its own (mail.lck beside
// mail.in) whose existence is the lock. Whoever creates it with O_EXCL owns
// it and removes it when done; the host treats one older than an hour as
// left behind, and so does the adapter.
#ifndef ECHOBACK_FBB_IMPORT_LOCK_H_
#define ECHOBACK_FBB_IMPORT_LOCK_H_

#include <chrono>
#include <string>

namespace echoback::fbb {

inline constexpr std::chrono::milliseconds kLockWait{2000};
inline constexpr std::chrono::seconds kStaleLockAge{3600};

class ImportLock {
 public:
  // Takes the lock, waiting at most `wait` while another holds it; removes
  // a lock older than kStaleLockAge first. Raises a Failure when the lock
  // was not had in time or cannot be made.
  explicit ImportLock(std::string path,
                      std::chrono::milliseconds wait = kLockWait);
  ~ImportLock();  // removes the lock file; a failure goes to standard error
  ImportLock(const ImportLock&) = delete;
  ImportLock& operator=(const ImportLock&) = delete;

 private:
  std::string path_;
};

}  // namespace echoback::fbb

#endif  // ECHOBACK_FBB_IMPORT_LOCK_H_
