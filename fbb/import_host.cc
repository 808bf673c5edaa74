/*
 * Delivers messages for fbb by way of its import file and supplies the wording for its notes.
 * Deliver takes the lock, checks the record, gathers pending notices, appends and then forgets
 * them, holding the lock until it returns.
 */
#include "fbb/import_host.h"

#include <string>

#include "adapter/adapter_name.h"
#include "adapter/answered.h"
#include "adapter/sysop_note.h"
#include "fbb/import_file.h"
#include "fbb/import_lock.h"

namespace echoback::fbb {

using adapter::Delivery;

const adapter::HostWords& FbbWords() {
  static const adapter::HostWords words{
      .release_command = std::string(adapter::AdapterName()),
      .release_setting =
          ", with the host's FBBCONF, SAMAPI, ECHOBACK_MUX_DIR and "
          "ECHOBACK_REPORT",
      .request_file = "the host's temporary file",
      .request_file_fate = "which the host reuses"};
  return words;
}

ImportFileHost::ImportFileHost(const HostConfig& config,
                               const adapter::AdapterFolder& folders)
    : Host(config.board, config.sysop), config_(config), folders_(folders) {}

Delivery ImportFileHost::Deliver(std::string_view messages,
                                 const std::string& answers) {
  // Comes before the check below because taking over a gone run's lock can itself record a copy as
  // answered.
  ImportLock lock(config_.lock_file, config_.import_file, folders_.adapter_lock,
                  folders_.answered);
  if (!answers.empty() && adapter::IsAnswered(folders_.answered, answers)) {
    return Delivery::kAnsweredBefore;
  }
  adapter::PendingNote pending =
      adapter::NoteOfPendingNotices(*this, FbbWords(), folders_);
  AppendToImport(lock, config_.import_file,
                 std::string(messages) + pending.note, folders_.answered,
                 answers);
  // Reached only when the append succeeded; a Failure skips it, so the notices stay pending for a
  // later delivery.
  adapter::ForgetNotices(pending.notices);
  return Delivery::kDelivered;
}

}  // namespace echoback::fbb
