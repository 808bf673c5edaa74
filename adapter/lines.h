// Bytes taken a line at a time, as the host writes them and as the
// adapter's own files hold them: a line ends at LF, and a CR before that
// LF is no part of it. The last line needs no LF.
#ifndef ECHOBACK_ADAPTER_LINES_H_
#define ECHOBACK_ADAPTER_LINES_H_

#include <string_view>

namespace echoback::adapter {

// Takes the next line off `rest` and returns it without its line end.
inline std::string_view NextLine(std::string_view& rest) {
  std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace echoback::adapter

#endif  // ECHOBACK_ADAPTER_LINES_H_
