#include "fbb/hold.h"

#include <string>

#include "fbb/failure.h"
#include "fbb/files.h"

namespace echoback::fbb {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr int kMostCopiesPerName = 100;
constexpr std::size_t kMostSenderCharacters = 12;

std::string NamePart(std::string_view sender) {
  std::string part;
  for (char c : sender) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                 (c >= '0' && c <= '9') || c == '-';
    if (plain && part.size() < kMostSenderCharacters) part += c;
  }
  return part.empty() ? "unknown" : part;
}

}  // namespace

HoldFolders HoldFoldersIn(const std::string& data_dir) {
  std::string base = data_dir + "/echoback";
  std::string held = base + "/held";
  return {base,
          held,
          base + "/ERROR.LOG",
          base + "/adapter.lock",
          {base + "/answered", held}};
}

// A name in the record of answered copies belongs to a request answered
// before, whose copy may be gone or still there: it is never given again.
std::string KeepRequest(const HoldFolders& folders, std::string_view bytes,
                        std::string_view sender, const std::string& stamp) {
  MakeFolder(folders.base);
  // Copies of users' private messages: for the host's user alone.
  MakeFolder(folders.held, 0700);
  NewFile copy(folders.held, bytes, 0600, true);
  std::string stem = stamp + "-" + NamePart(sender);
  for (int number = 1; number <= kMostCopiesPerName; ++number) {
    std::string name =
        stem + (number == 1 ? "" : "-" + std::to_string(number)) + ".in";
    if (IsAnswered(folders.answered, name)) continue;
    std::string path = folders.held + "/" + name;
    if (!copy.LinkAs(path)) continue;
    // A copy whose name may not be on disk is no copy: it goes again, so
    // that keeping it once more makes no second one.
    try {
      SyncFolder(folders.held);
    } catch (const Failure&) {
      RemoveFile(path);
      throw;
    }
    return path;
  }
  throw Failure("no free name for " + stem + ".in in " + folders.held);
}

void RecordHold(const HoldFolders& folders, const std::string& time_text,
                bool kept, const std::string& kept_as,
                const std::string& reason, std::string_view core_record) {
  MakeFolder(folders.base);
  std::string record(core_record);
  record += "*** echoback-fbb *** " + time_text +
            (kept ? " held " : " could not keep ") + kept_as;
  record += kLineEnd;
  record += reason;
  record += kLineEnd;
  record += std::string(66, '-');
  record += kLineEnd;
  AppendFile log = OpenForAppend(folders.error_log);
  WriteAndSync(log, record);
  log.file.Close();
}

std::string SysopNote(const std::string& sysop, const std::string& board,
                      const std::string& sender, bool kept,
                      const std::string& kept_as, const std::string& reason) {
  std::string note;
  auto line = [&note](std::string_view text) {
    note += text;
    note += kLineEnd;
  };
  line("SP " + sysop + " < " + board);
  line("Echoback: a request was held");
  line("The request from " + sender + " was not answered:");
  line(reason);
  if (kept) {
    line("It is kept as");
    line(kept_as);
    line("with a record in ERROR.LOG beside the held folder. Once the cause");
    line("is mended, answer it as the host's user, with the host's FBBCONF:");
    line("echoback-fbb " + kept_as);
  } else {
    line("It could not be kept; the host's temporary file may still hold it:");
    line(kept_as);
    line("ERROR.LOG beside the held folder tells more.");
  }
  line("/EX");
  return note;
}

}  // namespace echoback::fbb
