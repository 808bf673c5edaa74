// The callbook name lookup: asks the resident callbook program, reached
// through the multiplex interrupt under the id that SAMAPI names, for the
// sender's entry and turns its first-name field into the greeting name. It
// shows, logs and raises nothing.
#ifndef ECHOBACK_VERIFY_CALLBOOK_LOOKUP_H_
#define ECHOBACK_VERIFY_CALLBOOK_LOOKUP_H_

#include <string_view>

#include "text/text.h"

namespace echoback {

// The multiplex id a SAMAPI text names: the nearest whole number (halves to
// even) of a positive number up to 255, else the default 99h.
int CallbookIdFrom(std::string_view text);

// Leaves in GreetingName the capitalised first name and one blank when the
// resident callbook program is present and its answer holds SenderCall, and
// the empty text otherwise. SenderCall is upper-cased.
void LookupGreetingName(Text& SenderCall, Text& GreetingName);

}  // namespace echoback

#endif  // ECHOBACK_VERIFY_CALLBOOK_LOOKUP_H_
