// The claimed export files answered, the oldest claim first, each from
// where the last run left it. Only whole blocks are taken; a file the host
// may still be writing is kept for a later run, which reads on, and a file
// the host is done with goes once every block of it is answered or held.
#ifndef ECHOBACK_BPQ_CLAIMED_ANSWERS_H_
#define ECHOBACK_BPQ_CLAIMED_ANSWERS_H_

#include <chrono>

#include "bpq/request_answer.h"

namespace echoback::bpq {

// Where leases are not to be had, a claimed file counts as finished once
// the host has not written it for this long (a poll writes in one go).
inline constexpr std::chrono::seconds kQuietAfterPoll{10};

// Answers the whole blocks of every claimed file and returns how many
// requests were held. Raises a SetupError when the host's export files are
// not the adapter's user's, and a Failure when a block cannot be kept or a
// claimed file handled: the file is then left for a later run, read up to
// the last block answered or held.
int AnswerClaimed(const Answering& answering);

}  // namespace echoback::bpq

#endif  // ECHOBACK_BPQ_CLAIMED_ANSWERS_H_
