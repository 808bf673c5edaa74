// The adapter's folder beside the host's two files, "echoback-bpq" in the
// spool folder (so that renames and links between them never cross a
// file system), and what it holds: the core's held copies, record of
// answered copies, notices, lock and ERROR.LOG, and the host's own parts:
// the claimed export files, the outbox and the published import files.
// The host never looks in it.
#ifndef ECHOBACK_BPQ_SPOOL_FOLDERS_H_
#define ECHOBACK_BPQ_SPOOL_FOLDERS_H_

#include <string>

#include "adapter/adapter_folder.h"
#include "bpq/connect_script.h"

namespace echoback::bpq {

struct SpoolFolders {
  adapter::AdapterFolder core;  // SPOOL/echoback-bpq
  std::string claimed;          // export files renamed away from the host
  std::string outbox;           // deliveries waiting to be published
  std::string published;        // import files handed to the host
};

SpoolFolders SpoolFoldersOf(const ConnectScript& script);

}  // namespace echoback::bpq

#endif  // ECHOBACK_BPQ_SPOOL_FOLDERS_H_
