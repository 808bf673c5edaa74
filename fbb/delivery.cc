#include "fbb/delivery.h"

#include <string>

#include "fbb/import_file.h"
#include "fbb/import_lock.h"

namespace echoback::fbb {

Delivery Deliver(const HostConfig& config, const HoldFolders& folders,
                 std::string_view messages, const std::string& answers) {
  ImportLock lock(config.lock_file, config.import_file, folders.adapter_lock,
                  folders.answered);
  if (!answers.empty() && IsAnswered(folders.answered, answers)) {
    return Delivery::kAnsweredBefore;
  }
  AppendToImport(lock, config.import_file, messages, folders.answered, answers);
  return Delivery::kDelivered;
}

}  // namespace echoback::fbb
