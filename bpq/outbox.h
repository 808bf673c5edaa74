// The outbox: what the adapter has for the host, one file per delivery (an
// entry: the reply and the run report of a request, or a note to the
// sysop, each message ending "/EX"), until a run publishes it as the host's
// import file. An entry that answers a kept copy names the copy
// ("STAMP-PID=COPY"), so that a run killed between the entry and the record
// of answered copies still finds the request answered.
#ifndef ECHOBACK_BPQ_OUTBOX_H_
#define ECHOBACK_BPQ_OUTBOX_H_

#include <string>
#include <string_view>

#include "adapter/host.h"
#include "bpq/spool_folders.h"

namespace echoback::bpq {

// The host's words: a held copy is answered by "echoback-bpq --config
// LINMAIL COPY"; the host's own copy of a request is the claimed export
// file, which the adapter keeps until every block of it is answered or held.
adapter::HostWords BpqWords(const std::string& config_path);

// True when the kept copy `copy` (a name in the held folder) is answered:
// in the record of answered copies, or by an entry waiting in the outbox or
// in a published import file, whose copy is then recorded.
bool AnsweredBefore(const SpoolFolders& folders, std::string_view copy);

// Records the copy of every entry in the outbox that answers one, so that
// none goes to the host unrecorded: a run killed between an entry and its
// record is made up for.
void RecordEntriesAnswered(const SpoolFolders& folders);

// The host as the core meets it: a delivery becomes an entry of the outbox,
// written whole and synced, with the note of the holds the sysop has not
// had yet; the answered copy is then recorded. A delivery of no messages
// hands over that note alone, and nothing when there is none.
class OutboxHost : public adapter::Host {
 public:
  OutboxHost(std::string board, std::string sysop, SpoolFolders folders,
             std::string config_path);

  // Raises a Failure, no entry left, when the entry cannot be written and
  // synced or the copy not recorded.
  adapter::Delivery Deliver(std::string_view messages,
                            const std::string& answers) override;

 private:
  SpoolFolders folders_;
  std::string config_path_;
};

}  // namespace echoback::bpq

#endif  // ECHOBACK_BPQ_OUTBOX_H_
