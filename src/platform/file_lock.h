// The exclusive lock a program takes on a file or folder it has open, so
// that instances sharing it take turns (flock(2): the lock goes with the
// open file, and is released when its last descriptor closes).
#ifndef ECHOBACK_PLATFORM_FILE_LOCK_H_
#define ECHOBACK_PLATFORM_FILE_LOCK_H_

namespace echoback {

enum class LockWait {
  kTry,    // give up at once when another holds the lock
  kBlock,  // wait for as long as another holds it
};

// Takes the exclusive lock of what `fd` has open, across signals: 0, or the
// error number (EWOULDBLOCK when another holds it and `wait` is kTry).
int LockExclusive(int fd, LockWait wait);

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_FILE_LOCK_H_
