#include "bpq/claimed_answers.h"

#include <string>

#include "adapter/failure.h"
#include "adapter/files.h"
#include "adapter/request_run.h"
#include "bpq/claims.h"
#include "bpq/export_blocks.h"
#include "bpq/setup_error.h"
#include "bpq/spool.h"

namespace echoback::bpq {

namespace {

// Whether the host is done with the file. Asked before the file is read:
// asked after, the host could have written more meanwhile and closed it,
// and that rest would be taken for a block it cut short.
bool HostIsDone(const std::string& path) {
  switch (WritersOf(path)) {
    case Writers::kNone:
      return true;
    case Writers::kSome:
      return false;
    case Writers::kNotOwner:
      throw SetupError(path +
                           " belongs to another user than the adapter's: run "
                           "it as the user the host runs as",
                       false);
    case Writers::kUnknown:
      break;
  }
  std::optional<FileState> state = StateOf(path);
  std::timespec now = WallClock();
  bool quiet =
      !state || now.tv_sec - state->modified.tv_sec > kQuietAfterPoll.count();
  if (!quiet) {
    adapter::Say("no read lease can be had on " + path +
                 ": it counts as finished once the host has not written it "
                 "for " +
                 std::to_string(kQuietAfterPoll.count()) + " s");
  }
  return quiet;
}

// What follows the last whole block of a finished file is a block the host
// cut short (a full disk): the message is marked forwarded all the same.
int HoldCutBlock(const Answering& answering, const Claimed& claimed,
                 std::string_view rest) {
  adapter::RequestRun run;
  run.folders = answering.folders.core;
  run.request_path = KeepBlock(answering, claimed.KeyAt(claimed.offset), rest);
  run.kept = run.request_path;
  run.bytes = std::string(rest);
  run.reason = "the host's export " + claimed.Path() +
               " ends inside this block: the host wrote no more of it";
  adapter::Hold(run, answering.words, &answering.host);
  return 1;
}

int AnswerFile(const Answering& answering, Claimed claimed) {
  bool done = HostIsDone(claimed.Path());
  std::string bytes = ReadFrom(claimed.Path(), claimed.offset);
  const std::uint64_t read_from = claimed.offset;
  int held = 0;
  for (const Block& block : WholeBlocks(bytes, read_from)) {
    std::string copy =
        KeepBlock(answering, claimed.KeyAt(block.start),
                  std::string_view(bytes).substr(block.start - read_from,
                                                 block.end - block.start));
    Outcome outcome = AnswerCopy(answering, copy);
    // The copy goes only after the file says the block is done: a run
    // killed between the two finds the copy, answered.
    ReadUpTo(claimed, block.end);
    if (outcome == Outcome::kAnswered) {
      adapter::RemoveFileOrSay(copy);
    } else {
      ++held;
    }
  }
  if (!done) return held;
  std::string_view rest =
      std::string_view(bytes).substr(claimed.offset - read_from);
  if (!OnlyLineEnds(rest)) held += HoldCutBlock(answering, claimed, rest);
  adapter::RemoveFile(claimed.Path());
  adapter::SyncFolder(claimed.folder);
  return held;
}

}  // namespace

int AnswerClaimed(const Answering& answering) {
  int held = 0;
  for (const Claimed& claimed : ClaimedFiles(answering.folders.claimed)) {
    held += AnswerFile(answering, claimed);
  }
  return held;
}

}  // namespace echoback::bpq
