// The callbook name lookup: asks the resident callbook program, reached
// through the multiplex interrupt under the id that SAMAPI names, for the
// sender's entry and turns its first-name field into the greeting name. It
// shows, logs and raises nothing. What it sends and reads is the contract
// of verify/callbook_protocol.h.
#ifndef ECHOBACK_VERIFY_CALLBOOK_LOOKUP_H_
#define ECHOBACK_VERIFY_CALLBOOK_LOOKUP_H_

#include "text/text.h"

namespace echoback {

// Leaves in GreetingName the capitalised first name and one blank when the
// resident callbook program is present and its answer holds SenderCall, and
// the empty text otherwise. SenderCall is upper-cased.
void LookupGreetingName(Text& SenderCall, Text& GreetingName);

}  // namespace echoback

#endif  // ECHOBACK_VERIFY_CALLBOOK_LOOKUP_H_
