// The host fbb as the adapter core meets it: messages go to the host's
// import file under its lock, together with the note of requests held while
// the sysop could not be told, and an answer goes only if the kept copy it
// answers has not been answered before. Checking the record and appending
// under the same lock is what keeps two releases of one copy from both
// answering it.
#ifndef ECHOBACK_FBB_IMPORT_HOST_H_
#define ECHOBACK_FBB_IMPORT_HOST_H_

#include <string>
#include <string_view>

#include "adapter/adapter_folder.h"
#include "adapter/host.h"
#include "fbb/host_config.h"

namespace echoback::fbb {

// How the notes and standard error speak of fbb: a held copy is answered by
// "echoback-fbb FILE" with the host's FBBCONF; the host's own copy is its
// temporary file, whose name it reuses.
const adapter::HostWords& FbbWords();

class ImportFileHost : public adapter::Host {
 public:
  ImportFileHost(const HostConfig& config,
                 const adapter::AdapterFolder& folders);

  // Appends `messages` and the note of the pending notices, which are then
  // forgotten. Raises a Failure, the import file as it was, when the lock
  // was not had in time or the messages cannot be written.
  adapter::Delivery Deliver(std::string_view messages,
                            const std::string& answers) override;

 private:
  HostConfig config_;
  adapter::AdapterFolder folders_;
};

}  // namespace echoback::fbb

#endif  // ECHOBACK_FBB_IMPORT_HOST_H_
