#include "fbb/import_file.h"

#include <optional>
#include <string>

#include "fbb/failure.h"
#include "fbb/files.h"

namespace echoback::fbb {

void AppendToImport(const std::string& import_file,
                    const std::string& lock_file, std::string_view messages,
                    std::chrono::milliseconds lock_wait) {
  ImportLock lock(lock_file, import_file, lock_wait);
  AppendFile target = OpenForAppend(import_file);
  try {
    lock.NoteLength(target.size);
    std::optional<char> last = LastByte(target);
    std::string bytes;
    if (last && *last != '\n') bytes = *last == '\r' ? "\n" : "\r\n";
    bytes += messages;
    WriteAndSync(target, bytes);
    if (target.created) SyncFolder(FolderOf(import_file));
  } catch (const Failure&) {
    // A file this append created goes again, so the host finds none.
    if (target.created) {
      RemoveFile(import_file);
    } else {
      CutBack(target);
    }
    throw;
  }
  target.file.Close();
}

}  // namespace echoback::fbb
