// What callbookd answers on its multiplex id. The installation check (AL =
// 00h) is answered with AL = 01h and AH the id. A request (AL = 01h) names
// its kind in the first byte of the block at DS:SI: 03h asks for a status
// text, 04h looks up the callsign that follows the '?' at offset 5. A lookup
// answer is written over the whole buffer at ES:DI; its fields, at these
// positions counted from 1, each hold their text and a 00h, the rest blanks:
//
//   1-16 callsign   17-70 last name   71-82 first name
//   83-84 middle initial   85-124 city   125-144 state
//
// A callsign without a record, or whose record has no first name, is
// answered with blanks and a 00h at position 71: that answer holds no
// callsign the lookup could match.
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
