// The run driver: one start handles one received-message file. It derives
// the file names from the command tail, reads the configuration, shows the
// status lines, keeps the run report, has the messages answered and decides,
// phase by phase, where a failure goes: the quiet end, the missing-file end
// or the error trap. It is the only place that catches run failures.
#ifndef ECHOBACK_RUN_DRIVER_H_
#define ECHOBACK_RUN_DRIVER_H_

#include "run/run_state.h"

namespace echoback {

// Exit statuses: success when the input was answered and deleted, or when
// there was none; failure whenever the input is still there (the error
// trap, the missing-file end, the memory shortage, an input that exists but
// cannot be opened). A failure after the deletion is only recorded.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

// Sets BaseName, ReplyFile and InputFile from CommandTail. Everything from
// two characters behind the first "/" is the base name; a "/" as the last
// character gives an empty one, as a "/" with one character behind it does.
void DeriveNames(RunState& state);

// Runs the whole program and returns its exit status.
int RunEchoback(int argc, const char* const* argv);

}  // namespace echoback

#endif  // ECHOBACK_RUN_DRIVER_H_
