// What callbookd answers on its multiplex id. The installation check (AL =
// 00h) is answered with AL = 01h and AH the id. A request (AL = 01h) names
// its kind in the first byte of the block at DS:SI: kStatusRequest asks for
// a status text, kLookupRequest looks up the callsign that follows the '?'.
// A lookup answer is written over the whole buffer at ES:DI, in the fields
// of verify/callbook_protocol.h.
#ifndef ECHOBACK_CALLBOOK_RESIDENT_H_
#define ECHOBACK_CALLBOOK_RESIDENT_H_

#include <cstdint>

#include "callbook/callbook.h"
#include "platform/mux_wire.h"

namespace echoback::callbook {

// The reply to `request` for the resident of multiplex id `id`. Registers
// come back as they went, except: AX of the installation check; the carry
// flag, cleared for an answered request and set, with the answer buffer
// left as it came, for an unknown request kind, a malformed lookup block or
// AL other than 00h and 01h. A call whose AH is not `id` is not for this
// resident and comes back unchanged.
MuxReply AnswerRequest(const MuxRequest& request, std::uint8_t id,
                       const Callbook& callbook);

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_RESIDENT_H_
