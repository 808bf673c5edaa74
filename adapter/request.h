// A request as a mailbox host hands it over: "SP NAME [@ BBS] < SENDER
// [$BID]", the title, the body lines, then "/EX" (fbb's temporary file ends
// the first two lines LF and the body CR LF; LinBPQ's export ends every
// line CR LF: LF and CR LF are both read, also mixed). The body starts with
// the message's "R:" lines, the newest (the last hop, under LinBPQ the
// host's own) on top, the oldest (the sender's home board) at the bottom.
// A title too long for fbb leaves its overflow as a line of its own in
// front of the "R:" lines.
#ifndef ECHOBACK_ADAPTER_REQUEST_H_
#define ECHOBACK_ADAPTER_REQUEST_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace echoback::adapter {

struct Request {
  std::string server;  // NAME
  std::string sender;
  std::string bid;  // only when the "SP" line carries "$BID"
  std::string title;
  // The board of every "R:" line, in file order: newest first.
  std::vector<std::string> boards;
};

// Raises a Failure when the first line is not "SP NAME ... < SENDER".
Request ParseRequest(std::string_view bytes);

// The most characters the host keeps of a callsign.
inline constexpr std::size_t kHostCallsignLength = 6;

// Whether the host takes `board` as the board of an address: 1 to 6
// characters, none of them "@" or a control character. The host throws a
// message to any other board away without a word.
bool HostTakesBoard(std::string_view board);

// The board an "R:" line names: the text behind "@:" ("R:date @:BOARD.HROUTE",
// as fbb's partners write it) or else behind "@" ("R:date NUM@BOARD.HROUTE",
// as LinBPQ writes its own) up to a dot, a blank or the end. Empty when the
// line names none.
std::string BoardOfRouteLine(std::string_view line);

}  // namespace echoback::adapter

#endif  // ECHOBACK_ADAPTER_REQUEST_H_
