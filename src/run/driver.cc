#include "run/driver.h"

#include <new>
#include <string>

#include "errors/error_trap.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/run_lock.h"
#include "run/configuration.h"
#include "run/report.h"
#include "text/run_failure.h"
#include "verify/composer.h"

namespace echoback {

namespace {

constexpr std::uint32_t kMemoryNeeded = 10000;
// Fills the begin status line's columns behind a six-digit memory figure.
constexpr std::string_view kStatusCredit = " -- verifying your mail -- ";
static_assert(kStatusCredit.size() == 27);

Text FreeMemoryText() { return Join({" ", std::to_string(FreeMemory())}); }

void ShowStatusLine(RunState& state, std::string_view event,
                    std::string_view credit) {
  state.StatusLine = Join({"SRV>:", Left(state.Banner, 17), event,
                           FreeMemoryText(), credit, Blanks(35)});
  ConsoleLocate(24, 1);
  ConsolePrint({Left(state.StatusLine, 80)}, false);
}

void RestoreCursor(const RunState& state) {
  ConsoleLocate(state.SavedCursor.row, state.SavedCursor.column);
}

// The quiet end reports success only when there was simply no input: an
// input that exists but cannot be opened is still there for the host.
int QuietEnd(const RunState& state, int status) {
  CloseAllFiles();
  RestoreCursor(state);
  ConsoleClose();
  return status;
}

int MissingFileEnd(const RunState& state) {
  CloseAllFiles();
  ConsoleBell();
  ConsolePrint({"*** Echoback ERROR *** Can't find ", state.LastFileOpened,
                " Program aborting"},
               true);
  ConsolePrint({}, true);
  RestoreCursor(state);
  ConsoleClose();
  return kExitFailure;
}

int ErrorTrap(const RunState& state, int number) {
  ShowErrorScreen(number);
  CloseAllFiles();
  // The blocks finished before the failure reach their files before the
  // record; a failure to write them is not the one the record reports.
  try {
    WriteFinishedBlocks();
  } catch (const RunFailure&) {
  }
  ConsoleBell();
  try {
    AppendErrorLog(number, state.AbortNote, state.LastFileOpened);
    SyncRunFiles();
  } catch (const RunFailure&) {
    // The error log cannot be written: the trap is not entered again, and
    // the run still ends with the cursor restored.
    CloseAllFiles();
  }
  RestoreCursor(state);
  ConsoleClose();
  // A failure after the input was deleted is recorded, but the run has
  // delivered its replies: the exit status tells whether the input is left.
  return state.InputDeleted ? kExitSuccess : kExitFailure;
}

// The normal end. Every step that can fail comes before the input is
// deleted: the report retention, and syncing the replies and the report to
// stable storage. Only the directory sync of the deletion comes after it.
// After a memory shortage the input stays where it is, unread, and the run
// reports the failure.
int NormalEnd(RunState& state, bool input_handled) {
  CloseAllFiles();
  // The replies are written before the run tells it has ended.
  WriteFinishedBlocks();
  ShowStatusLine(state, " processing ended, Mem =", "");
  RestoreCursor(state);
  FinishReport(state);
  CloseAllFiles();
  SyncRunFiles();
  if (input_handled) {
    // From the deletion on, the replies count as delivered: a signal then
    // waits and goes with the process rather than turn the exit status into
    // a failure with the input gone.
    HoldStopSignalsToExit();
    DeleteFile(state.InputFile);
    state.InputDeleted = true;
    SyncRunFiles();
  }
  RestoreCursor(state);
  ConsoleClose();
  return input_handled ? kExitSuccess : kExitFailure;
}

// Opens the input: InputFile, with ".IN" dropped from it when no file of
// that name exists.
Channel OpenInput(RunState& state) {
  if (state.InputFile.size() > 3) {
    if (Channel channel = OpenInputIfPresent(state.InputFile)) return channel;
    state.InputFile.resize(state.InputFile.size() - 3);
  }
  return OpenFile(state.InputFile, FileMode::kInput);
}

int Run(RunState& state, RunLock& lock, int argc, const char* const* argv) {
  CursorPosition cursor = ConsoleCursor();
  if (cursor.row == 24) cursor.row = 25;
  state.SavedCursor = cursor;
  state.LineEnd = "\r\n";
  state.CommandTail = CommandTail(argc, argv);
  DeriveNames(state);

  // The directory is this run's alone from before the input is looked for
  // to the end. A directory that cannot be opened ends the run quietly, as
  // an input that cannot be; a lock that another run holds too long is a
  // failure the operator sees.
  state.Route = FailureRoute::kQuietEnd;
  lock.Open();
  state.Route = FailureRoute::kErrorTrap;
  lock.Acquire();

  state.Route = FailureRoute::kQuietEnd;
  Channel probe = OpenInput(state);
  // The input is the file found now: it is the one read and the one
  // deleted, even when another file whose name differs only in case
  // appears during the run.
  state.InputFile = ChannelName(probe);
  state.Route = FailureRoute::kErrorTrap;
  // Kept open for the reading of the messages, which opens no file anew.
  SetAside(probe);

  state.Route = FailureRoute::kMissingFileEnd;
  ReadConfiguration(state);
  ShowStatusLine(state, " processing begun, Mem =", kStatusCredit);
  CreateReport(state);

  state.Route = FailureRoute::kErrorTrap;
  if (FreeMemory() < kMemoryNeeded) {
    ConsoleBell();
    ConsolePrint({" Insufficient memory available, aborting "}, true);
    CloseAllFiles();
    state.AbortNote =
        "*** ECHOBACK aborted, not enough memory available try re-booting "
        "system";
    return NormalEnd(state, false);
  }
  Channel input = OpenFile(state.InputFile, FileMode::kInput);
  ComposeReplies(state, input);
  return NormalEnd(state, true);
}

}  // namespace

void DeriveNames(RunState& state) {
  long slash = Find(state.CommandTail, "/");
  if (slash > 0) {
    long count = static_cast<long>(state.CommandTail.size()) - (slash + 1);
    state.BaseName = Right(state.CommandTail, count < 0 ? 0 : count);
  } else {
    state.BaseName = "ECHOBACK";
  }
  state.ReplyFile = Join({state.BaseName, ".OUT"});
  state.InputFile = Join({state.BaseName, ".IN"});
}

int RunEchoback(int argc, const char* const* argv) {
  PrepareProcess();
  ForgetResidents();
  ConsoleOpen();
  RunState state;
  // Released when the run has ended, whichever end it took.
  RunLock lock;
  int number = 0;
  try {
    return Run(state, lock, argc, argv);
  } catch (const RunFailure& failure) {
    number = failure.number();
  } catch (const std::bad_alloc&) {
    number = kOutOfMemory;
  }
  switch (state.Route) {
    case FailureRoute::kNone:
      // Only a command tail longer than a text can fail this early.
      return QuietEnd(state, kExitFailure);
    case FailureRoute::kQuietEnd:
      return QuietEnd(state,
                      number == kFileNotFound ? kExitSuccess : kExitFailure);
    case FailureRoute::kMissingFileEnd:
      return MissingFileEnd(state);
    case FailureRoute::kErrorTrap:
      return ErrorTrap(state, number);
  }
  return kExitFailure;
}

}  // namespace echoback
