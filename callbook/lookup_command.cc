/*
 * Carries one lookup from its arguments to an exit status. The id picks the socket path, folder
 * and path are checked before anything is asked, and a matching answer is cut into fields and
 * printed as one line. Each early return logs its reason first, and standard output is written
 * only for a record that matched.
 */
#include "callbook/lookup_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "callbook/diagnostics.h"
#include "callbook/listening_socket.h"
#include "platform/mux_wire.h"
#include "text/text.h"
#include "verify/callbook_lookup.h"
#include "verify/callbook_protocol.h"

namespace echoback::callbook {

namespace {

// The fields of a record, in the order of the printed line.
constexpr AnswerField kPrinted[] = {kAnswerCallsign,      kAnswerFirstName,
                                    kAnswerMiddleInitial, kAnswerLastName,
                                    kAnswerCity,          kAnswerState};

std::string RecordLine(std::string_view answer) {
  std::string line;
  for (const AnswerField& field : kPrinted) {
    // The callsign comes first, so later fields each get their tab even when empty: no middle
    // initial gives "JOHN\t\tDoe".
    if (!line.empty()) line += '\t';
    for (char c : AnswerFieldText(answer, field)) {
      // The cast keeps bytes from 0x80 up: as a signed char, 0xE9 is -23 and would pass for a
      // control byte.
      line += static_cast<unsigned char>(c) < ' ' || c == 127 ? ' ' : c;
    }
  }
  return line + '\n';
}

}  // namespace

int LookUp(const std::string& callsign, std::optional<std::uint8_t> id) {
  const char* samapi = std::getenv("SAMAPI");
  const std::uint8_t asked =
      id.value_or(MultiplexIdForLookup(samapi ? samapi : ""));
  const std::string folder = MuxSocketFolder();
  const std::string socket = MuxSocketPath(folder, asked);
  const std::string where = "id " + HexId(asked) + " at " + socket;
  // The reasons echoback keeps to itself, told before it asks.
  if (std::optional<MuxFolderFault> fault = FindMuxFolderFault(folder)) {
    LogLine("no callbook answers on " + where +
                ": echoback asks none in the socket folder " + folder + ", " +
                FolderFaultText(*fault),
            Priority::kError);
    return kNoCallbook;
  }
  struct stat status;
  // lstat does not follow a symbolic link, so a link to a socket counts as no socket.
  if (lstat(socket.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) {
    LogLine("no callbook answers on " + where + ": no socket is there",
            Priority::kError);
    return kNoCallbook;
  }
  const std::string upper = UpperCase(callsign);
  std::optional<std::string> answer = AskCallbook(asked, upper);
  if (!answer) {
    LogLine(
        "no callbook answers on " + where +
            ": none listens, none answered within echoback's time, or the one"
            " listening runs as neither root nor uid " +
            std::to_string(geteuid()),
        Priority::kError);
    return kNoCallbook;
  }
  // Only success counts here; the printed name comes from RecordLine.
  if (!FirstNameFromAnswer(*answer, upper)) {
    LogLine(upper + " is not known to the callbook on " + where);
    return kNotKnown;
  }
  std::string line = RecordLine(*answer);
  bool written =
      std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
  // The flush comes first so that it runs even after a short write; output that fails at either
  // step gives status 2, not 0.
  return std::fflush(stdout) == 0 && written ? kKnown : kNoCallbook;
}

}  // namespace echoback::callbook
