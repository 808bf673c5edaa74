// Appending messages to the host's import file, all or nothing: under the
// host's lock, the bytes are written and synced, or the file is cut back
// to what it was. The host reads the file as soon as the server has ended.
#ifndef ECHOBACK_FBB_IMPORT_FILE_H_
#define ECHOBACK_FBB_IMPORT_FILE_H_

#include <chrono>
#include <string>
#include <string_view>

#include "fbb/import_lock.h"

namespace echoback::fbb {

// Appends `messages` (each ending "/EX" and a line end) to `import_file`,
// which is created when missing, under the host's lock `lock_file` and the
// adapters' lock `adapter_lock` (ImportLock). A line end
// goes first when the file does not end in one, so that the first "SP"
// line starts a line. Raises a Failure, the file as it was, when the lock
// was not had in time or the bytes cannot be written.
void AppendToImport(const std::string& import_file,
                    const std::string& lock_file,
                    const std::string& adapter_lock, std::string_view messages,
                    std::chrono::milliseconds lock_wait = kLockWait);

}  // namespace echoback::fbb

#endif  // ECHOBACK_FBB_IMPORT_FILE_H_
