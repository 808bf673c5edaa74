// The reply composer: reads the received messages line by line and, for
// every message whose sender line it recognises, appends one reply block to
// ReplyFile (addressed back to the sender, echoing the header lines through
// the subject line and the line after it) and one entry to the run report.
#ifndef ECHOBACK_VERIFY_COMPOSER_H_
#define ECHOBACK_VERIFY_COMPOSER_H_

#include <string_view>

#include "platform/files.h"
#include "run/run_state.h"

namespace echoback {

// Reads `input` to the end of its data. A block reaches ReplyFile only when
// it is complete: a message in which the input ends before its subject line
// leaves ReplyFile open with the unfinished block, which closing all files
// drops. Raises the files' run failures.
void ComposeReplies(RunState& state, Channel input);

// The line after a subject line, broken behind every tenth "!" with the
// continuation indented by 10 blanks: built in `storage`, which it replaces;
// a line under 80 characters stays as it is, and is what comes back. Raises
// 5 when the result would be longer than a text may be.
std::string_view FoldPathLine(std::string_view line, std::string_view line_end,
                              Text& storage);

}  // namespace echoback

#endif  // ECHOBACK_VERIFY_COMPOSER_H_
