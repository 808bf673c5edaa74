/*
 * Carries outbox entries to the host's import name by way of one folder per publication. Publish
 * first works out what became of each earlier publication and settles it, and starts a new one
 * only when none still waits and the import name is free. The folders on disk hold the state
 * between runs, so a run after a kill reads link counts and file times afresh.
 */
#include "bpq/publication.h"

#include <algorithm>
#include <string>
#include <vector>

#include "adapter/files.h"
#include "bpq/spool.h"

namespace echoback::bpq {

namespace {

constexpr std::string_view kImport = "import";

// Entry and publication names start with a time stamp, so sorting puts the oldest first; a cut at
// kMostEntries then leaves the newest waiting.
std::vector<std::string> SortedEntries(const std::string& folder) {
  std::vector<std::string> names = adapter::FolderEntries(folder);
  std::sort(names.begin(), names.end());
  return names;
}

std::chrono::nanoseconds Since(const std::timespec& then) {
  std::timespec now = WallClock();
  // The nanosecond part may be negative and still adds up: from 3.9 s to 5.1 s gives 2 s - 0.8 s =
  // 1.2 s.
  return std::chrono::seconds(now.tv_sec - then.tv_sec) +
         std::chrono::nanoseconds(now.tv_nsec - then.tv_nsec);
}

// File times come from a clock that may lag the wall clock by a tick.
bool JustNow(const std::optional<std::timespec>& poll) {
  if (!poll) return false;
  std::chrono::nanoseconds age = Since(*poll);
  return age > -std::chrono::milliseconds(100) && age < kPublishWithin;
}

// Strictly later: on equal seconds the nanoseconds decide, and equal times give false, so FateOf
// does not take an import file with equal times as read.
bool After(const std::timespec& a, const std::timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

enum class Fate { kWaiting, kImported, kUnread };

// A publication killed before its import file was made is unread too.
Fate FateOf(const std::string& publication, bool access_times) {
  std::optional<FileState> import =
      StateOf(publication + "/" + std::string(kImport));
  if (!import) return Fate::kUnread;
  if (import->links > 1) return Fate::kWaiting;
  if (!access_times || After(import->accessed, import->modified)) {
    return Fate::kImported;
  }
  return Fate::kUnread;
}

// The entries go first and the import file last, so that a run killed
// meanwhile finds the publication as it was: read, or not read.
void Settle(const std::string& publication, Fate fate,
            const std::string& outbox) {
  if (fate == Fate::kUnread) adapter::MakeFolder(outbox, 0700);
  for (const std::string& name : SortedEntries(publication)) {
    if (name == kImport) continue;
    std::string entry = publication + "/" + name;
    if (fate == Fate::kImported) {
      adapter::RemoveFile(entry);
    } else {
      Move(entry, outbox + "/" + name);
    }
  }
  // The moved names are synced in the outbox before the publication is removed.
  if (fate == Fate::kUnread) adapter::SyncFolder(outbox);
  adapter::RemoveFolder(publication);
}

// The entries move in first and "import" is linked only once made of all their bytes. A run that
// stops before that link leaves a folder without "import", which FateOf calls unread, so the next
// run moves the entries back.
std::string PublicationOf(const SpoolFolders& folders,
                          const std::vector<std::string>& entries) {
  adapter::MakeFolder(folders.published, 0700);
  std::string publication = folders.published + "/" + Stamp(WallClock());
  adapter::MakeFolder(publication, 0700);
  std::string bytes;
  for (const std::string& name : entries) {
    std::string entry = publication + "/" + name;
    Move(folders.outbox + "/" + name, entry);
    bytes += adapter::ReadWholeFile(entry);
  }
  adapter::NewFile import(publication, bytes, 0600, true);
  std::string import_path = publication + "/" + std::string(kImport);
  import.LinkAs(import_path);
  adapter::SyncFolder(publication);
  return import_path;
}

}  // namespace

Published Publish(const SpoolFolders& folders, const std::string& import_file,
                  std::optional<std::timespec> poll) {
  std::string spool = adapter::FolderOf(import_file);
  bool waiting = false;
  bool access_times = KeepsAccessTimes(spool);
  for (const std::string& name : SortedEntries(folders.published)) {
    std::string publication = folders.published + "/" + name;
    Fate fate = FateOf(publication, access_times);
    if (fate == Fate::kWaiting) {
      waiting = true;
    } else {
      Settle(publication, fate, folders.outbox);
    }
  }
  if (waiting || adapter::NameExists(import_file)) {
    return Published::kImportThere;
  }
  std::vector<std::string> entries = SortedEntries(folders.outbox);
  if (entries.empty()) return Published::kNothing;
  if (!JustNow(poll)) return Published::kNotNow;
  // With 30 entries, the first 25 go now and 5 stay in the outbox.
  if (entries.size() > kMostEntries) entries.resize(kMostEntries);
  std::string import = PublicationOf(folders, entries);
  // The entries are in the publication now: one not linked goes back to
  // the outbox at the next run.
  if (!JustNow(poll)) return Published::kNotNow;
  if (!LinkIfAbsent(import, import_file)) return Published::kImportThere;
  adapter::SyncFolder(spool);
  return Published::kPublished;
}

// A publication counts until Publish settles it, so this is still false right after a successful
// publish.
bool OutboxIsEmpty(const SpoolFolders& folders) {
  return adapter::FolderEntries(folders.outbox, 1).empty() &&
         adapter::FolderEntries(folders.published, 1).empty();
}

}  // namespace echoback::bpq
