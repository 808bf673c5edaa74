#include "adapter/hold.h"

#include <string>

#include "adapter/adapter_name.h"
#include "adapter/failure.h"
#include "adapter/files.h"

namespace echoback::adapter {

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

// A name in the record of answered copies belongs to a request answered
// before, whose copy may be gone or still there: it is never given again.
std::string KeepRequest(const AdapterFolder& folders, std::string_view bytes,
                        std::string_view sender, const std::string& stamp,
                        const std::string& run) {
  MakeFolder(folders.base);
  // Copies of users' private messages: for the host's user alone.
  MakeFolder(folders.held, 0700);
  NewFile copy(folders.held, bytes, 0600, true);
  std::string stem = stamp + "-" + NamePart(sender) + "-" + run;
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

void RecordHold(const RequestRun& run, const std::string& time_text) {
  MakeFolder(run.folders.base);
  std::string record = run.core_record;
  record += "*** " + std::string(AdapterName()) + " *** " + time_text +
            (run.kept ? " held " : " could not keep ") +
            run.kept.value_or(run.request_path);
  record += kLineEnd;
  record += run.reason;
  record += kLineEnd;
  record += std::string(66, '-');
  record += kLineEnd;
  AppendFile log = OpenForAppend(run.folders.error_log);
  WriteAndSync(log, record);
  CloseFile(log.file, log.path);
}

}  // namespace echoback::adapter
