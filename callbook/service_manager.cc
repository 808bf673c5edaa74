#include "callbook/service_manager.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "callbook/diagnostics.h"
#include "platform/posix_fd.h"
#include "platform/system_error.h"

namespace echoback::callbook {

namespace {

// A value of one line: a line feed would start another assignment.
std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  return line;
}

// Sends `message` to the service manager, if one listens. A failure is
// logged and passed over: the service runs whether or not it was heard.
void Notify(const std::string& message) {
  const char* target = std::getenv("NOTIFY_SOCKET");
  if (target == nullptr || *target == '\0') return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(target);
  if ((target[0] != '/' && target[0] != '@') ||
      length >= sizeof address.sun_path) {
    LogLine(std::string("NOTIFY_SOCKET names no socket: ") + target,
            Priority::kWarning);
    return;
  }
  std::memcpy(address.sun_path, target, length);
  // An abstract socket's name begins with a zero byte, and is not ended
  // by one: its length is what counts.
  if (target[0] == '@') address.sun_path[0] = '\0';
  const socklen_t size = static_cast<socklen_t>(
      offsetof(sockaddr_un, sun_path) + length + (target[0] == '@' ? 0 : 1));
  UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid() ||
      RetryOnEintr([&] {
        return sendto(fd.get(), message.data(), message.size(), MSG_NOSIGNAL,
                      reinterpret_cast<const sockaddr*>(&address), size);
      }) < 0) {
    LogLine(SystemError(errno, "cannot tell the service manager").what(),
            Priority::kWarning);
  }
}

}  // namespace

void NotifyReady(std::string_view status) {
  Notify("READY=1\nSTATUS=" + OneLine(status) + "\n");
}

void NotifyReloading(std::string_view status) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The time of the reload's start, as newer service managers ask for it.
  const long long microseconds =
      static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  Notify("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(microseconds) +
         "\nSTATUS=" + OneLine(status) + "\n");
}

void NotifyStopping() { Notify("STOPPING=1\n"); }

}  // namespace echoback::callbook
