// The callbook name lookup: asks the resident callbook program, reached
// through the multiplex interrupt under the id that SAMAPI names, for the
// sender's entry and turns its first-name field into the greeting name. It
// shows, logs and raises nothing. What it sends and reads is the contract
// of verify/callbook_protocol.h. callbookd --lookup asks the same way.
#ifndef ECHOBACK_VERIFY_CALLBOOK_LOOKUP_H_
#define ECHOBACK_VERIFY_CALLBOOK_LOOKUP_H_

#include <cstdint>
#include <optional>
#include <string>

#include "text/text.h"

namespace echoback {

// The answer of the resident callbook program of multiplex id `id` to the
// lookup request for `callsign` (upper case), made as LookupGreetingName
// makes it: after the installation check and request 03h, and only when
// the check reports the resident present; nullopt when it does not (none
// listening, none trusted, no answer in time).
std::optional<std::string> AskCallbook(std::uint8_t id, const Text& callsign);

// Leaves in GreetingName the capitalised first name and one blank when the
// resident callbook program is present and its answer holds SenderCall, and
// the empty text otherwise. SenderCall is upper-cased.
void LookupGreetingName(Text& SenderCall, Text& GreetingName);

}  // namespace echoback

#endif  // ECHOBACK_VERIFY_CALLBOOK_LOOKUP_H_
