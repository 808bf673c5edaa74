/*
 * Builds each message in full before sending it to standard error, and turns errno into exception
 * text; a failed close logs that text rather than throwing it.
 */
#include "callbook/diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace echoback::callbook {

void LogLine(std::string_view line) {
  std::string text = "callbookd: ";
  text += line;
  text += '\n';
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t written = write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    // After a short write, say 10 of 30 bytes, the next pass sends the remaining 20.
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Reads errno at the call, so call it before any cleanup that could overwrite the value.
std::runtime_error SystemError(std::string_view what) {
  std::string message(what);
  message += ": ";
  message += std::strerror(errno);
  return std::runtime_error(message);
}

// close() is not retried on EINTR: Linux has released the descriptor then.
void CloseLogged(int fd, std::string_view what) {
  if (close(fd) != 0 && errno != EINTR) {
    std::string line = "closing ";
    line += what;
    LogLine(SystemError(line).what());
  }
}

}  // namespace echoback::callbook
