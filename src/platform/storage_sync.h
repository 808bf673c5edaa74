// Putting what was written on stable storage: a file's bytes through its
// descriptor, a folder's names through the folder. Every failure comes back
// as the error number, for each program to report in its own way.
#ifndef ECHOBACK_PLATFORM_STORAGE_SYNC_H_
#define ECHOBACK_PLATFORM_STORAGE_SYNC_H_

#include <string>

namespace echoback {

// Syncs the file or folder open on `fd`: 0, or the error number. A device
// such as /dev/null, which cannot be synced, needs no sync (0).
int SyncOpen(int fd);

// Opens the folder `path` (a file serves as well) and syncs it: 0, or the
// error number of the open (ENOENT when it is gone) or of the sync.
int SyncFolder(const std::string& path);

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_STORAGE_SYNC_H_
