#include "adapter/answered.h"

#include <string>

#include "adapter/failure.h"
#include "adapter/files.h"
#include "adapter/lines.h"

namespace echoback::adapter {

namespace {

// The names whose copy is still there. The removals of the others are
// synced first: a copy that came back after a power loss must still find
// its name.
void Prune(const AnsweredRecord& record, std::string_view names) {
  SyncFolder(record.kept);
  std::string kept;
  while (!names.empty()) {
    std::string_view name = NextLine(names);
    if (!name.empty() && NameExists(record.kept + "/" + std::string(name))) {
      kept += name;
      kept += '\n';
    }
  }
  ReplaceFile(record.path, kept);
}

}  // namespace

bool IsAnswered(const AnsweredRecord& record, std::string_view name) {
  std::string names = "\n" + ReadFileIfPresent(record.path).value_or("");
  return names.find("\n" + std::string(name) + "\n") != std::string::npos;
}

// A name that is not surely on disk is taken off again, so that a failure
// never leaves a copy recorded whose answer is undone.
void RecordAnswered(const AnsweredRecord& record, std::string_view name) {
  AppendFile file = OpenForAppend(record.path);
  std::string line = std::string(name) + "\n";
  try {
    WriteAndSync(file, line);
    if (file.created) SyncFolder(FolderOf(record.path));
  } catch (const Failure&) {
    if (file.created) {
      RemoveFile(record.path);
    } else {
      CutBack(file);
    }
    throw;
  }
  if (file.size + line.size() > kPruneSize) {
    try {
      Prune(record, ReadWholeFile(record.path));
    } catch (const Failure& failure) {
      Say(failure.what());
    }
  }
}

}  // namespace echoback::adapter
