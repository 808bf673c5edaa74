/*
 * Walks the connect script piece by piece, takes the two paths out of its IMPORT and FILE lines
 * and checks that they fit together. ReadConnectScript runs the loop and hands the matching lines
 * to ImportFile and ExportFile, then passes both paths through FolderOf. Every rejection goes
 * through Refuse, so a ConnectScript is returned only when all the checks hold.
 */
#include "bpq/connect_script.h"

#include <algorithm>
#include <optional>

#include "bpq/multi_string.h"
#include "bpq/setup_error.h"
#include "text/text.h"

namespace echoback::bpq {

namespace {

[[noreturn]] void Refuse(const std::string& reason) {
  throw SetupError("the ECHO partner's ConnectScript " + reason, false);
}

// The word must be given in upper case, since only the line is folded. This tests a prefix, not a
// whole word: "FILEX/s/out.txt" counts as a FILE line.
bool StartsWithWord(std::string_view line, std::string_view word) {
  return UpperCase(line.substr(0, word.size())) == word;
}

// The host splits the line at blanks (strtok): the path is its first word
// after "IMPORT", and what follows the one blank behind the path must be
// DELETE and nothing else.
std::string ImportFile(std::string_view line) {
  std::string_view rest = line.substr(6);
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  std::size_t blank = rest.find(' ');
  std::string_view path = rest.substr(0, blank);
  if (path.empty()) Refuse("has an IMPORT line without a file");
  // With two blanks before DELETE this holds " DELETE" and the comparison fails; it fails too when
  // nothing follows the path and this is empty.
  std::string_view after =
      blank == std::string_view::npos ? "" : rest.substr(blank + 1);
  if (UpperCase(after) != "DELETE") {
    Refuse("line \"" + std::string(line) +
           "\" does not end in one blank and DELETE: the host would never "
           "delete the import file and would import the replies again at "
           "every poll");
  }
  return std::string(path);
}

// The host takes the path from the sixth character on, up to a blank or a
// comma, after any blanks and commas.
std::string ExportFile(std::string_view line) {
  // A bare "FILE" has four characters and substr(5) would throw on it; the guard makes it an empty
  // path, which is refused below.
  std::string_view rest = line.size() > 5 ? line.substr(5) : "";
  rest.remove_prefix(std::min(rest.find_first_not_of(" ,"), rest.size()));
  std::string_view path = rest.substr(0, rest.find_first_of(" ,"));
  if (path.empty()) Refuse("has a FILE line without a file");
  if (path.find('@') != std::string_view::npos ||
      StartsWithWord(path, "RMS:")) {
    Refuse("FILE line names a mail address, \"" + std::string(path) +
           "\", to which the host mails the requests: it must name a file");
  }
  return std::string(path);
}

std::string FolderOf(const std::string& path, const char* which) {
  if (!path.starts_with('/')) {
    Refuse("names the " + std::string(which) + " file \"" + path +
           "\" relative to the host's working folder: write it in full");
  }
  // "/s/in.txt" has its last slash at 2 and gives "/s"; "/in.txt" has it at 0, and max keeps one
  // character, "/".
  return path.substr(0, std::max<std::size_t>(path.rfind('/'), 1));
}

}  // namespace

ConnectScript ReadConnectScript(std::string_view script) {
  std::optional<std::string> import_file;
  std::optional<std::string> export_file;
  for (std::string_view line : Pieces(script)) {
    // Only the first IMPORT line counts: a later one matches neither branch and is skipped
    // unchecked.
    if (StartsWithWord(line, "IMPORT") && !import_file) {
      import_file = ImportFile(line);
    } else if (StartsWithWord(line, "FILE")) {
      if (!import_file) {
        Refuse(
            "has its FILE line before the IMPORT line: FILE ends the "
            "script, so the host would never import the replies");
      }
      export_file = ExportFile(line);
      break;
    }
  }
  if (!import_file) {
    Refuse("has no IMPORT line: the host would never import the replies");
  }
  if (!export_file) {
    Refuse("has no FILE line: the host would never export the requests");
  }
  ConnectScript result{*import_file, *export_file,
                       FolderOf(*import_file, "import")};
  if (FolderOf(*export_file, "export") != result.spool) {
    Refuse(
        "names an import file and an export file in two folders: the "
        "adapter's folder must be beside both");
  }
  if (result.import_file == result.export_file) {
    Refuse("names one file for both the import and the export");
  }
  return result;
}

}  // namespace echoback::bpq
