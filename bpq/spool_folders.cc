/*
 * Derives the adapter's paths from the script's spool folder: SPOOL/echoback-bpq and the folders
 * beneath it.
 */
#include "bpq/spool_folders.h"

namespace echoback::bpq {

SpoolFolders SpoolFoldersOf(const ConnectScript& script) {
  std::string base = script.spool + "/echoback-bpq";
  return {adapter::AdapterFolderAt(base), base + "/claimed", base + "/outbox",
          base + "/published"};
}

}  // namespace echoback::bpq
