#include "bpq/outbox.h"

#include <string>

#include "adapter/adapter_name.h"
#include "adapter/answered.h"
#include "adapter/failure.h"
#include "adapter/files.h"
#include "adapter/process.h"
#include "adapter/sysop_note.h"
#include "bpq/spool.h"

namespace echoback::bpq {

namespace {

constexpr char kAnswersMark = '=';

// The copy an entry answers; empty for a note.
std::string_view CopyOf(std::string_view entry) {
  std::size_t mark = entry.find(kAnswersMark);
  return mark == std::string_view::npos ? "" : entry.substr(mark + 1);
}

bool FolderHasEntryFor(const std::string& folder, std::string_view copy) {
  for (const std::string& entry : adapter::FolderEntries(folder)) {
    if (CopyOf(entry) == copy) return true;
  }
  return false;
}

bool HasEntryFor(const SpoolFolders& folders, std::string_view copy) {
  if (FolderHasEntryFor(folders.outbox, copy)) return true;
  for (const std::string& published :
       adapter::FolderEntries(folders.published)) {
    if (FolderHasEntryFor(folders.published + "/" + published, copy)) {
      return true;
    }
  }
  return false;
}

// Written unnamed and synced, then named, and the name synced: no run
// ever finds an entry part written, and one whose name may not last goes
// again (were it left, a copy could be held and answered at once).
void PutEntry(const std::string& outbox, const std::string& name,
              std::string_view bytes) {
  adapter::MakeFolder(outbox, 0700);
  adapter::NewFile entry(outbox, bytes, 0600, true);
  const std::string path = outbox + "/" + name;
  if (!entry.LinkAs(path)) {
    throw adapter::Failure("the outbox entry " + path + " is there already");
  }
  try {
    adapter::SyncFolder(outbox);
  } catch (const adapter::Failure&) {
    adapter::RemoveFileOrSay(path);
    throw;
  }
}

}  // namespace

adapter::HostWords BpqWords(const std::string& config_path) {
  return {.release_command =
              std::string(adapter::AdapterName()) + " --config " + config_path,
          .release_setting = "",
          .request_file = "the claimed export file",
          .request_file_fate = "which the adapter keeps until it is answered"};
}

bool AnsweredBefore(const SpoolFolders& folders, std::string_view copy) {
  if (adapter::IsAnswered(folders.core.answered, copy)) return true;
  if (!HasEntryFor(folders, copy)) return false;
  adapter::RecordAnswered(folders.core.answered, copy);
  return true;
}

void RecordEntriesAnswered(const SpoolFolders& folders) {
  for (const std::string& entry : adapter::FolderEntries(folders.outbox)) {
    std::string_view copy = CopyOf(entry);
    if (!copy.empty() && !adapter::IsAnswered(folders.core.answered, copy)) {
      adapter::RecordAnswered(folders.core.answered, copy);
    }
  }
}

OutboxHost::OutboxHost(std::string board, std::string sysop,
                       SpoolFolders folders, std::string config_path)
    : Host(std::move(board), std::move(sysop)),
      folders_(std::move(folders)),
      config_path_(std::move(config_path)) {}

// The entry goes first, the record of the copy after it: a run killed
// between the two leaves the entry, and the record is made up for
// (AnsweredBefore, RecordEntriesAnswered).
adapter::Delivery OutboxHost::Deliver(std::string_view messages,
                                      const std::string& answers) {
  if (!answers.empty() && AnsweredBefore(folders_, answers)) {
    return adapter::Delivery::kAnsweredBefore;
  }
  adapter::PendingNote pending = adapter::NoteOfPendingNotices(
      *this, BpqWords(config_path_), folders_.core);
  if (messages.empty() && pending.note.empty()) {
    return adapter::Delivery::kDelivered;
  }
  std::string name =
      Stamp(WallClock()) + "-" + std::to_string(adapter::OwnProcessId());
  if (!answers.empty()) name += kAnswersMark + answers;
  PutEntry(folders_.outbox, name, std::string(messages) + pending.note);
  if (!answers.empty()) {
    try {
      adapter::RecordAnswered(folders_.core.answered, answers);
    } catch (const adapter::Failure&) {
      // Without the record the answer must not go either: the copy stays
      // held, and a release would answer it once more.
      adapter::RemoveFileOrSay(folders_.outbox + "/" + name);
      throw;
    }
  }
  adapter::ForgetNotices(pending.notices);
  return adapter::Delivery::kDelivered;
}

}  // namespace echoback::bpq
