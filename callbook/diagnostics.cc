#include "callbook/diagnostics.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/posix_fd.h"

namespace echoback::callbook {

void LogLine(std::string_view line) {
  std::string text = "callbookd: ";
  text += line;
  text += '\n';
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t written = RetryOnEintr(
        [&] { return write(STDERR_FILENO, rest.data(), rest.size()); });
    if (written <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string HexId(std::uint8_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", id);
  return text;
}

}  // namespace echoback::callbook
