// One request's way under LinBPQ. Its copy is kept in the held folder first
// (a block of an export file under the block's key, so that a run killed
// and run again finds the same copy); the responder core then answers the
// copy in a process of its own and the answer goes to the outbox, or the
// request is held and the sysop told through the outbox. A held copy that
// the sysop releases takes the same way.
#ifndef ECHOBACK_BPQ_REQUEST_ANSWER_H_
#define ECHOBACK_BPQ_REQUEST_ANSWER_H_

#include <string>
#include <string_view>

#include "bpq/host_setup.h"
#include "bpq/outbox.h"
#include "bpq/spool_folders.h"

namespace echoback::bpq {

// What a run needs for each request.
struct Answering {
  const HostSetup& setup;
  const SpoolFolders& folders;
  OutboxHost& host;
  const adapter::HostWords& words;
};

enum class Outcome { kAnswered, kHeld };

// Keeps `block` as the held copy for `key`, unless a run killed before
// kept it already, and returns the copy's path. Raises a Failure when it
// cannot be kept: the block is then left where it is.
std::string KeepBlock(const Answering& answering, std::string_view key,
                      std::string_view block);

// Answers the request kept as `copy`, a path in the held folder: the
// answer goes to the outbox, and the copy is then the caller's to remove
// (kAnswered, also for a copy answered before). The request is held, the
// copy left, when it cannot be answered, also when the answering process
// is killed, never ends, or ends without an answer.
Outcome AnswerCopy(const Answering& answering, const std::string& copy);

}  // namespace echoback::bpq

#endif  // ECHOBACK_BPQ_REQUEST_ANSWER_H_
