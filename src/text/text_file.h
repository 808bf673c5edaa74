// Text files, line by line. A line ends at CR, and an LF right after that
// CR belongs to the line end; any other LF stays in the line, and so does a
// CR directly after such an LF. NUL bytes are dropped. A byte 26 ends the
// data; so does the physical end, and a last line without CR is still a
// line. Lines are written byte for byte, with CR LF when they end a line.
#ifndef ECHOBACK_TEXT_TEXT_FILE_H_
#define ECHOBACK_TEXT_TEXT_FILE_H_

#include <initializer_list>
#include <optional>
#include <string_view>

#include "platform/files.h"
#include "text/text.h"

namespace echoback {

inline constexpr std::string_view kLineEnd = "\r\n";

// True when no byte is left or the next one is 26. Raises 52 for a channel
// that is not open, 54 for one opened for writing or appending.
bool AtEndOfData(Channel channel);

// The next line, without its line end. Raises 62 when no data is left, 5
// when the line is longer than a text may be, and the file's failures.
Text ReadLine(Channel channel);
// The same without a copy where it can be had: a view of the read buffer
// when the line lies there whole, else of `storage`, which then holds the
// line. The view is good until the channel is read again or `storage`
// changes.
std::string_view ReadLine(Channel channel, Text& storage);

// The next line that begins with `start`, as ReadLine(channel, storage)
// would hand it out; the lines before it are passed over by the same rules
// and raise the same failures. Empty when the data ends first.
std::optional<std::string_view> ReadLineStartingWith(Channel channel,
                                                     std::string_view start,
                                                     Text& storage);

// Writes text followed by CR LF. Raises 52 or 54.
void WriteLine(Channel channel, std::string_view text);
// Writes the line that Join would make of the pieces, without making it;
// raises 5 as Join does, before anything is written.
void WriteLine(Channel channel, std::initializer_list<std::string_view> pieces);

}  // namespace echoback

#endif  // ECHOBACK_TEXT_TEXT_FILE_H_
