// Appending messages to the host's import file, all or nothing: under the
// host's lock, the bytes are written and synced, or the file is cut back
// to what it was. The host reads the file as soon as the server has ended.
#ifndef ECHOBACK_FBB_IMPORT_FILE_H_
#define ECHOBACK_FBB_IMPORT_FILE_H_

#include <string>
#include <string_view>

#include "adapter/answered.h"
#include "fbb/import_lock.h"

namespace echoback::fbb {

// Appends `messages` (each ending "/EX" and a line end) to `import_file`,
// which is created when missing, under `lock`. A line end goes first when
// the file does not end in one, so that the first "SP" line starts a line.
// When `answers` names a kept copy, the name goes into `answered` once the
// bytes are on disk; the append counts only then. Raises a Failure, the
// file as it was, when the bytes cannot be written or the name recorded.
void AppendToImport(ImportLock& lock, const std::string& import_file,
                    std::string_view messages,
                    const adapter::AnsweredRecord& answered,
                    const std::string& answers);

}  // namespace echoback::fbb

#endif  // ECHOBACK_FBB_IMPORT_FILE_H_
