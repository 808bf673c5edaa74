// The translation of a request into the input the responder core answers:
// the header lines it echoes and the path line after the subject, each
// ending CR LF. The sender is at the board of the oldest "R:" line, a
// local user at this board; the path lists the boards the message passed,
// oldest first, ending at this board.
#ifndef ECHOBACK_ADAPTER_ECHOBACK_INPUT_H_
#define ECHOBACK_ADAPTER_ECHOBACK_INPUT_H_

#include <string>
#include <string_view>

#include "adapter/request.h"

namespace echoback::adapter {

// "From    : SENDER @ HOME", "To      : NAME @ BOARD", "Msgid   : BID"
// when there is one, "Subject : TITLE", then the path: the boards joined by
// "!", this board added unless the newest "R:" line names it already.
// Raises a Failure when the home board is none the host takes in an
// address (HostTakesBoard): the reply would be lost.
std::string EchobackInput(const Request& request, std::string_view board);

}  // namespace echoback::adapter

#endif  // ECHOBACK_ADAPTER_ECHOBACK_INPUT_H_
