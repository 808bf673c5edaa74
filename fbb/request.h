// A request as the host hands it to a server, in the temporary file it
// names: "SP NAME < SENDER" (LF), the title (LF), the body lines (CR LF),
// then "/EX". The body starts with the message's "R:" lines, the newest
// (the last hop) on top, the oldest (the sender's home board) at the
// bottom. LF and CR LF line ends are both read, also mixed. A title too
// long for the host leaves its overflow as a line of its own in front of the
// "R:" lines.
#ifndef ECHOBACK_FBB_REQUEST_H_
#define ECHOBACK_FBB_REQUEST_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace echoback::fbb {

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

// The board an "R:" line names: the text behind "@:" (or behind "@" in the
// older form "R:date nnn@BOARD") up to a dot, a blank or the end. Empty
// when the line names none.
std::string BoardOfRouteLine(std::string_view line);

}  // namespace echoback::fbb

#endif  // ECHOBACK_FBB_REQUEST_H_
