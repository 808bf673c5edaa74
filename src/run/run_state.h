// The run state: one record that lives from the start of a run to its end.
// The driver owns it and hands it by reference to every step; the steps read
// and set its fields and keep nothing of their own across steps.
#ifndef ECHOBACK_RUN_RUN_STATE_H_
#define ECHOBACK_RUN_RUN_STATE_H_

#include <string_view>

#include "platform/screen.h"
#include "text/text.h"

namespace echoback {

// The product tag and credit written whole behind "By " in every reply; the
// status lines show its first 17 characters.
inline constexpr std::string_view kBanner =
    "Echoback   V2.13A - message verification for mailbox hosts";

enum class FailureRoute { kNone, kQuietEnd, kMissingFileEnd, kErrorTrap };

// The fields keep the PascalCase names the design gives them, not the
// style's member names: docs and tests refer to them by these names.
struct RunState {
  CursorPosition SavedCursor;  // a row of 24 is kept as 25
  Text LineEnd;
  Text CommandTail;
  Text BaseName;
  Text ReplyFile;
  Text InputFile;
  Text ConfigFile;
  Text LastFileOpened;
  Text BoardSign;
  Text Banner{kBanner};
  Text ReportFile;
  Text StatusLine;
  Text AbortNote;
  // The report entry of the message in hand (kept by the run report).
  Text ReportLine;
  FailureRoute Route = FailureRoute::kNone;
  // Set once the input is deleted: from then on the run has delivered.
  bool InputDeleted = false;
};

}  // namespace echoback

#endif  // ECHOBACK_RUN_RUN_STATE_H_
