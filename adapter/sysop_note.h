// The messages to the sysop about held requests, in the form both hosts
// import: "SP SYSOP < BOARD", the title, the text, "/EX", every line ending
// CR LF. Each says which request was held, why, where it is kept, and how
// the sysop answers it once the cause is mended, in the host's words.
#ifndef ECHOBACK_ADAPTER_SYSOP_NOTE_H_
#define ECHOBACK_ADAPTER_SYSOP_NOTE_H_

#include <string>
#include <vector>

#include "adapter/adapter_folder.h"
#include "adapter/host.h"
#include "adapter/notice.h"
#include "adapter/request_run.h"

namespace echoback::adapter {

// The note of a held request: its sender, why, and where it is kept (or,
// when it could not be kept, where the host's copy is).
std::string SysopNote(const Host& host, const HostWords& words,
                      const RequestRun& run);

// The note of a request that could not be kept: the same, with the
// request's text, as the host handed it over, below a line of dashes. Its
// closing "/EX" is left off, and a line that a host would take as the end
// of the message (one beginning "/EX" in any case) gets a blank in front.
std::string SysopNoteHolding(const Host& host, const HostWords& words,
                             const RequestRun& run);

// The note of the requests held while the sysop could not be told
// (NoticeText), with how to answer them, one by one or all in `held` at
// once.
std::string HeldNoticeNote(const Host& host, const HostWords& words,
                           const std::string& held,
                           const std::vector<HeldNotice>& notices);

// The notices waiting in the adapter's folder (PendingNotices) and their
// note; both empty when none is waiting or they cannot be read (said on
// standard error: the messages then go alone, the notices wait).
struct PendingNote {
  std::vector<HeldNotice> notices;
  std::string note;
};
PendingNote NoteOfPendingNotices(const Host& host, const HostWords& words,
                                 const AdapterFolder& folders);

}  // namespace echoback::adapter

#endif  // ECHOBACK_ADAPTER_SYSOP_NOTE_H_
