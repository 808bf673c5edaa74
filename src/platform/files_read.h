// The files the run opened for reading, and their deletion: a name the run
// read loses only the file it read there, never one that another process
// put in its place since. The file is first moved to a name of the run's
// own, looked at there and unlinked only when it is the one read; another
// goes back to its name. Internal to the file layer; failures raise the run
// failure of the error table.
#ifndef ECHOBACK_PLATFORM_FILES_READ_H_
#define ECHOBACK_PLATFORM_FILES_READ_H_

#include <string>
#include <utility>
#include <vector>

#include "platform/file_identity.h"

namespace echoback {

class RunDirectory;

// read_ pairs each name opened for reading with the file last opened there.
class FilesRead {
 public:
  // `file` is the file just opened for reading under `path`.
  void Note(const std::string& path, const FileIdentity& file);

  // Deletes the file of exactly the name `path`; for a name the run read,
  // only the file read, and `directory` learns of the change. Raises
  // kFileNotFound when the file is gone or another stands in its place,
  // the error table's number for what the system refuses.
  void Delete(const std::string& path, RunDirectory& directory);

 private:
  std::vector<std::pair<std::string, FileIdentity>> read_;
};

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_FILES_READ_H_
