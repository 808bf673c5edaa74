// Delivering to the host: messages go to the import file under its lock,
// together with the notice of requests held while the sysop could not be
// told, and an answer goes only if the kept copy it answers has not been
// answered before. Checking the record and appending under the same lock
// is what keeps two releases of one copy from both answering it.
#ifndef ECHOBACK_FBB_DELIVERY_H_
#define ECHOBACK_FBB_DELIVERY_H_

#include <string>
#include <string_view>

#include "fbb/hold.h"
#include "fbb/host_config.h"

namespace echoback::fbb {

enum class Delivery { kDelivered, kAnsweredBefore };

// Appends `messages`, which answer the kept copy named `answers` (empty:
// they answer none, as a note to the sysop does), and the pending notices,
// which are then forgotten. Nothing is appended when `answers` is answered
// already. Raises a Failure, the import file as it was, when the lock was
// not had in time or the messages cannot be written.
Delivery Deliver(const HostConfig& config, const HoldFolders& folders,
                 std::string_view messages, const std::string& answers);

}  // namespace echoback::fbb

#endif  // ECHOBACK_FBB_DELIVERY_H_
