/*
 * Turns the host's configuration text into a HostConfig. ReadHostConfig chooses the path and loads
 * the file, and ParseHostConfig overlays its lines on the defaults. The sysop fallback and the
 * lock file depend on other values, so they are worked out after the last line and the order of
 * keys does not matter.
 */
#include "fbb/host_config.h"

#include <string>

#include "adapter/failure.h"
#include "adapter/files.h"
#include "adapter/request.h"
#include "text/text.h"

namespace echoback::fbb {

using adapter::Failure;
using adapter::kHostCallsignLength;
using adapter::ReadWholeFile;

namespace {

// The result points into `text`. Counting "\r" as a blank lets files with "\r\n" line ends parse
// like the others.
std::string_view Trimmed(std::string_view text) {
  const char* blanks = " \t\r";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The board's callsign ends at the hierarchy's first dot, at a blank or at
// an SSID's hyphen.
std::string BoardOf(std::string_view callsign) {
  std::string_view call = callsign.substr(0, callsign.find_first_of(". \t-"));
  return UpperCase(call.substr(0, kHostCallsignLength));
}

}  // namespace

HostConfig ParseHostConfig(std::string_view text, const std::string& source) {
  HostConfig config{.board = {},
                    .import_file = "/var/ax25/fbb/mail/mail.in",
                    .lock_file = {},
                    .data_dir = "/var/ax25/fbb",
                    .sysop = {}};
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = Trimmed(text.substr(0, end));
    // A last line without "\n" must consume the rest: npos + 1 wraps to 0, which would remove
    // nothing and loop forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::size_t equals = line.find('=');
    if (line.starts_with('#') || equals == std::string_view::npos) continue;
    std::string key = UpperCase(Trimmed(line.substr(0, equals)));
    std::string_view value = Trimmed(line.substr(equals + 1));
    if (key == "CALLSIGN") {
      config.board = BoardOf(value);
    } else if (key == "IMPORT") {
      config.import_file = value;
    } else if (key == "DATA") {
      config.data_dir = value;
    } else if (key == "SYSOP") {
      config.sysop = BoardOf(value);
    }
  }
  // Also reached when the value is there but gives no name, as with ".#TEST".
  if (config.board.empty()) {
    throw Failure("no callsign in the host's configuration " + source);
  }
  if (config.sysop.empty()) config.sysop = config.board;
  config.lock_file = LockFileFor(config.import_file);
  return config;
}

std::string LockFileFor(const std::string& import_file) {
  std::size_t slash = import_file.rfind('/');
  std::size_t dot = import_file.rfind('.');
  // The dot must lie in the file name and not begin it: in "/v/.mail" the slash is at 2 and the
  // dot at 3, so ".lck" is added.
  bool has_extension = dot != std::string::npos &&
                       (slash == std::string::npos || dot > slash + 1);
  return (has_extension ? import_file.substr(0, dot) : import_file) + ".lck";
}

HostConfig ReadHostConfig(const char* fbbconf) {
  std::string path = fbbconf != nullptr && *fbbconf != '\0'
                         ? fbbconf
                         : std::string(kDefaultConfigFile);
  return ParseHostConfig(ReadWholeFile(path), path);
}

}  // namespace echoback::fbb
