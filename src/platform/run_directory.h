// The run's directory, the current one: the descriptor the run lock holds it
// open and locks it with, the listing of its names, used again while the
// directory stays unchanged but for the files the run created itself, and
// whether the run created or removed a name in it since it was last synced.
// Without that descriptor (before the lock is taken, or in a test) the
// directory is reached by the name ".". Internal to the file layer.
#ifndef ECHOBACK_PLATFORM_RUN_DIRECTORY_H_
#define ECHOBACK_PLATFORM_RUN_DIRECTORY_H_

#include <dirent.h>
#include <time.h>

#include <string>
#include <vector>

#include "platform/file_identity.h"
#include "platform/posix_fd.h"

namespace echoback {

// What a name stands for: `path` is the name as given when something of that
// name exists; otherwise the first (in byte order) ordinary file whose name
// differs only in case; the name as given when there is none. `missing` is
// true only when the directory was listed and holds neither; `error` is the
// error that kept it from being listed, else 0.
struct ResolvedName {
  std::string path;
  bool missing = false;
  int error = 0;
};

// listing_, when valid, is the names of fd_'s directory at listing_.changed.
class RunDirectory {
 public:
  RunDirectory() = default;
  RunDirectory(const RunDirectory&) = delete;
  RunDirectory& operator=(const RunDirectory&) = delete;

  // Opens the current directory and holds it; raises the error table's
  // number when it cannot be opened (kTooManyFiles when no descriptor is
  // free).
  void Open();
  // Lets the descriptor go, and with it the lock taken on it.
  void Close();
  // The descriptor the directory is held with; -1 while there is none.
  int descriptor() const { return fd_.get(); }

  ResolvedName Resolve(const std::string& name);
  // True once the directory has been listed: Resolve then answers from the
  // listing (checked against the directory's modification time) alone.
  bool Listed() const { return listing_.valid; }
  // Resolve for a name that a lookup has just found missing: the listing
  // only.
  ResolvedName ResolveMissing(const std::string& name);

  // The run created `name`: the listing takes it without the directory
  // being listed again, and the directory waits for its sync.
  void Created(const std::string& name);
  // The run removed a name, or moved a file to another name.
  void Changed() { changed_ = true; }
  // Puts the directory on stable storage when the run created or removed a
  // name in it since the last call; raises kDeviceIoError for a failed sync.
  void Sync();

 private:
  // The directory's names, with the directory they were listed from and its
  // modification time then.
  struct Listing {
    bool valid = false;
    FileIdentity directory;
    timespec changed{};
    std::vector<std::string> names;
  };

  bool LookAtDirectory(struct stat& st) const;
  bool Lists(const struct stat& st) const;
  int List();
  const Listing& CurrentListing();

  UniqueFd fd_;                     // none: the directory is reached as "."
  bool listed_through_fd_ = false;  // a listing through fd_ again rewinds it
  // With the names the run created since it was listed.
  Listing listing_;
  int listing_error_ = 0;  // of the last listing that failed
  bool changed_ = false;   // a name created or removed since the last Sync()
  // The listing's entries are read here: the listing grows no heap block of
  // its own, as the buffer of an opendir() would.
  alignas(dirent64) char entries_[32 * 1024];
};

// The run's directory: the one the channel table holds (files_posix.cc).
RunDirectory& TheRunDirectory();

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_RUN_DIRECTORY_H_
