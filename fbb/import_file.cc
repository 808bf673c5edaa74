#include "fbb/import_file.h"

#include <optional>
#include <string>

#include "adapter/failure.h"
#include "adapter/files.h"

namespace echoback::fbb {

using adapter::AnsweredRecord;
using adapter::AppendFile;
using adapter::CloseFile;
using adapter::CutBack;
using adapter::Failure;
using adapter::FolderOf;
using adapter::LastByte;
using adapter::OpenForAppend;
using adapter::RecordAnswered;
using adapter::RemoveFile;
using adapter::Say;
using adapter::SyncFolder;
using adapter::WriteAndSync;

void AppendToImport(ImportLock& lock, const std::string& import_file,
                    std::string_view messages, const AnsweredRecord& answered,
                    const std::string& answers) {
  AppendFile target = OpenForAppend(import_file);
  try {
    std::optional<char> last = LastByte(target);
    std::string bytes;
    if (last && *last != '\n') bytes = *last == '\r' ? "\n" : "\r\n";
    bytes += messages;
    lock.NoteAppend(target.size, target.size + bytes.size(), answers);
    WriteAndSync(target, bytes);
    if (target.created) SyncFolder(FolderOf(import_file));
    if (!answers.empty()) RecordAnswered(answered, answers);
  } catch (const Failure&) {
    // A file this append created goes again, so the host finds none.
    if (target.created) {
      RemoveFile(import_file);
    } else {
      CutBack(target);
    }
    throw;
  }
  // The bytes are on disk: a failed close changes nothing of that, and
  // holding the request as well would answer it twice once released.
  try {
    CloseFile(target.file, target.path);
  } catch (const Failure& failure) {
    Say(failure.what());
  }
}

}  // namespace echoback::fbb
