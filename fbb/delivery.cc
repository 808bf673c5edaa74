/*
 * Appends messages to the host's import file, with the pending notices behind them as one more
 * message. Deliver holds the import lock from the check for an earlier answer until the notices
 * are forgotten.
 */
#include "fbb/delivery.h"

#include <string>
#include <vector>

#include "fbb/failure.h"
#include "fbb/import_file.h"
#include "fbb/import_lock.h"
#include "fbb/notice.h"

namespace echoback::fbb {

namespace {

// Notices that cannot be read wait for a later run: the messages go alone.
std::vector<HeldNotice> ReadPending(const HoldFolders& folders) {
  try {
    return PendingNotices(folders.untold);
  } catch (const Failure& failure) {
    // Said and passed over: unreadable notices must not keep an answer from its sender.
    Say(failure.what());
    return {};
  }
}

}  // namespace

Delivery Deliver(const HostConfig& config, const HoldFolders& folders,
                 std::string_view messages, const std::string& answers) {
  ImportLock lock(config.lock_file, config.import_file, folders.adapter_lock,
                  folders.answered);
  if (!answers.empty() && IsAnswered(folders.answered, answers)) {
    return Delivery::kAnsweredBefore;
  }
  std::vector<HeldNotice> notices = ReadPending(folders);
  std::string bytes(messages);
  if (!notices.empty()) {
    bytes += HeldNoticeNote(config.sysop, config.board, folders, notices);
  }
  AppendToImport(lock, config.import_file, bytes, folders.answered, answers);
  // Last, so that an append that throws leaves the notices pending for a later run.
  ForgetNotices(notices);
  return Delivery::kDelivered;
}

}  // namespace echoback::fbb
