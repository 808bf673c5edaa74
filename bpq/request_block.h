// A block of the export file read as a request the adapter answers: a
// private message (SP) to ECHO whose reply the host can route to the
// sender's home board. Anything else the host exported is held, never
// dropped, since the host has marked it forwarded already: an NTS message
// (ST), which FWDPersonalsOnly lets through, a message to another of the
// partner's calls, or one whose reply would be queued for the partner
// again and answered without end.
#ifndef ECHOBACK_BPQ_REQUEST_BLOCK_H_
#define ECHOBACK_BPQ_REQUEST_BLOCK_H_

#include <string_view>

#include "adapter/request.h"
#include "bpq/host_setup.h"

namespace echoback::bpq {

// The request in `block`. Raises a Failure that says why it is not
// answered.
adapter::Request ReadRequestBlock(std::string_view block,
                                  const HostSetup& setup);

}  // namespace echoback::bpq

#endif  // ECHOBACK_BPQ_REQUEST_BLOCK_H_
