#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/mux_wire.h"

namespace echoback {

namespace {

// The fault of the folder `path` as lstat() found it, when it has one.
std::optional<MuxFolderFault::Kind> FaultOf(const struct stat& status,
                                            bool socket_folder) {
  using Kind = MuxFolderFault::Kind;
  if (S_ISLNK(status.st_mode)) return Kind::kLink;
  if (!S_ISDIR(status.st_mode)) return Kind::kNotAFolder;
  if (status.st_uid != 0 && status.st_uid != geteuid()) {
    return Kind::kForeignOwner;
  }
  bool sticky_above = !socket_folder && (status.st_mode & S_ISVTX) != 0;
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky_above) {
    return Kind::kOthersMayWrite;
  }
  return std::nullopt;
}

}  // namespace

std::optional<MuxFolderFault> FindMuxFolderFault(std::string_view folder) {
  std::string full;
  if (!folder.starts_with('/')) {
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0),
                                                    &std::free);
    if (!cwd) {
      return MuxFolderFault{.kind = MuxFolderFault::Kind::kUnexamined,
                            .path = ".",
                            .error = errno};
    }
    full = cwd.get();
    if (full.back() != '/') full += '/';
  }
  full += folder;
  // Each prefix is looked at by its name: the folders above it have passed,
  // so no other user can have changed what the name leads through.
  std::size_t last = full.find_last_not_of('/');
  std::string path;
  for (std::size_t at = 0; last != std::string::npos && at <= last;) {
    std::size_t start = full.find_first_not_of('/', at);
    std::size_t end = std::min(full.find('/', start), full.size());
    path = full.substr(0, end);
    at = end;
    MuxFolderFault fault{.path = path, .socket_folder = end > last};
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) {
      fault.kind = MuxFolderFault::Kind::kUnexamined;
      fault.error = errno;
      return fault;
    }
    if (std::optional<MuxFolderFault::Kind> kind =
            FaultOf(status, fault.socket_folder)) {
      fault.kind = *kind;
      fault.owner = status.st_uid;
      fault.mode = status.st_mode & 07777;
      return fault;
    }
  }
  return std::nullopt;
}

}  // namespace echoback
