// The host's settings that the adapter needs, read from the host's own
// configuration file: `FBBCONF`, else /etc/ax25/fbb/fbb.conf. Its lines are
// "key = value"; "#" starts a comment line. Only `callsign`, `import`,
// `data` and `sysop` are read; the adapter needs no settings of its own.
#ifndef ECHOBACK_FBB_HOST_CONFIG_H_
#define ECHOBACK_FBB_HOST_CONFIG_H_

#include <string>
#include <string_view>

namespace echoback::fbb {

inline constexpr std::string_view kDefaultConfigFile = "/etc/ax25/fbb/fbb.conf";

struct HostConfig {
  // The board's callsign without its hierarchy, upper case, cut to the 6
  // characters the host keeps: "Q9BRD.#TEST.XX" gives "Q9BRD".
  std::string board;
  std::string import_file;  // default /var/ax25/fbb/mail/mail.in
  std::string lock_file;    // the import file's name with extension ".lck"
  std::string data_dir;     // default /var/ax25/fbb
  std::string sysop;        // the board's callsign when none is set
};

// The configuration in `text`; raises a Failure naming `source` when it
// has no callsign.
HostConfig ParseHostConfig(std::string_view text, const std::string& source);

// The host's lock for an import file: the extension of the file's name
// replaced by "lck", or added when there is none ("mail.in": "mail.lck").
std::string LockFileFor(const std::string& import_file);

// The file named by `fbbconf` (the FBBCONF variable, null when unset), or
// the host's default, read and parsed.
HostConfig ReadHostConfig(const char* fbbconf);

}  // namespace echoback::fbb

#endif  // ECHOBACK_FBB_HOST_CONFIG_H_
