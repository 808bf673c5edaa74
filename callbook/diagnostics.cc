#include "callbook/diagnostics.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/posix_fd.h"

namespace echoback::callbook {

namespace {

// Whether standard error is the stream JOURNAL_STREAM names ("DEVICE:INODE"
// in decimal): a service's standard error that the service manager has
// connected to the journal, not one the operator redirected elsewhere.
bool ToJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char end = 0;
  struct stat status;
  return stream != nullptr &&
         std::sscanf(stream, "%llu:%llu%c", &device, &inode, &end) == 2 &&
         fstat(STDERR_FILENO, &status) == 0 && status.st_dev == device &&
         status.st_ino == inode;
}

}  // namespace

void LogLine(std::string_view line, Priority priority) {
  // Looked at once: the stream stays what it was at the start.
  static const bool to_journal = ToJournal();
  std::string text =
      to_journal ? "<" + std::to_string(static_cast<int>(priority)) + ">"
                 : "callbookd: ";
  text += line;
  text += '\n';
  // Nowhere is left to say that saying failed.
  WriteWhole(STDERR_FILENO, text);
}

std::string HexId(std::uint8_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", id);
  return text;
}

}  // namespace echoback::callbook
