// Publishing the outbox as the host's import file. The host reads that
// file at the start of every poll and then unlinks the name, also when it
// found nothing there; so the adapter never writes into it, and links a
// new, whole, synced file to the name only when the name is absent, right
// after a poll, long before the next one. A file linked as the host's
// unlink comes would be deleted unread.
//
// A publication is a folder of its own in the published folder: the
// entries it carries, moved there from the outbox, and the file "import"
// made of them, which is linked as the import file. A later run looks at
// it: two links, the host has not taken it yet; one link and read since it
// was written (its access time, on a file system that keeps them), the
// host imported it, and it goes; one link and not read (deleted unread, or
// never linked), its entries go back to the outbox.
#ifndef ECHOBACK_BPQ_PUBLICATION_H_
#define ECHOBACK_BPQ_PUBLICATION_H_

#include <chrono>
#include <cstddef>
#include <ctime>
#include <optional>
#include <string>

#include "bpq/spool_folders.h"

namespace echoback::bpq {

// How long after a poll a run may still link the import file: polls are at
// least the host's tick, about 2 s, apart.
inline constexpr std::chrono::milliseconds kPublishWithin{1500};

// The most entries (requests' answers, notes) one import file carries: the
// host sleeps 100 ms at each message it imports, holding its mail work.
inline constexpr std::size_t kMostEntries = 25;

enum class Published {
  kNothing,      // the outbox is empty
  kPublished,    // the import file is the outbox's entries
  kImportThere,  // the host has not taken the last import file yet
  kNotNow,       // no poll just now: the entries wait for the run after one
};

// Settles the earlier publications, then publishes up to kMostEntries
// entries as `import_file` if `poll` (when the host last wrote the export
// file this run claimed) is less than kPublishWithin ago, checked again
// just before the link. Raises a Failure when the files cannot be handled;
// every entry is then in the outbox or in a publication, never lost.
Published Publish(const SpoolFolders& folders, const std::string& import_file,
                  std::optional<std::timespec> poll);

// True when there is nothing in the outbox and no publication waits.
bool OutboxIsEmpty(const SpoolFolders& folders);

}  // namespace echoback::bpq

#endif  // ECHOBACK_BPQ_PUBLICATION_H_
