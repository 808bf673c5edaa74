// The connect script of the ECHO partner, read as the host reads it. The
// host runs it at every poll: its IMPORT line reads the import file and
// deletes it, then its FILE line appends the queued requests to the export
// file. The adapter publishes its replies as the import file and claims
// the export file, so it needs both lines, in that order, with a DELETE
// the host takes.
#ifndef ECHOBACK_BPQ_CONNECT_SCRIPT_H_
#define ECHOBACK_BPQ_CONNECT_SCRIPT_H_

#include <string>
#include <string_view>

namespace echoback::bpq {

struct ConnectScript {
  std::string import_file;  // read and deleted by the host at every poll
  std::string export_file;  // appended to by the host at every poll
  std::string spool;        // the folder of both
};

// The script's IMPORT and FILE lines. "|" parts the lines, empty parts are
// dropped, nothing is trimmed, and a line is known by its first characters
// in any case (a blank in front makes it a command to the node). The IMPORT
// path ends at a blank; the host deletes the file only when exactly one
// blank and the word DELETE, in any case, end the line. The FILE path
// starts five characters in and ends at a blank or a comma; one holding
// "@" or starting "RMS:" is a mail address. FILE ends the script.
//
// Raises a SetupError that says why, and what the host would do, for a
// script without such a DELETE, with FILE before IMPORT or without either,
// with a FILE line that names no file, with a path that is not absolute,
// or whose two files are not in one folder.
ConnectScript ReadConnectScript(std::string_view script);

}  // namespace echoback::bpq

#endif  // ECHOBACK_BPQ_CONNECT_SCRIPT_H_
