#include "bpq/adapter.h"

#include <getopt.h>

#include <cstdio>
#include <optional>
#include <string>

#include "adapter/failure.h"
#include "adapter/files.h"
#include "adapter/notice.h"
#include "adapter/process.h"
#include "bpq/claimed_answers.h"
#include "bpq/claims.h"
#include "bpq/host_setup.h"
#include "bpq/outbox.h"
#include "bpq/publication.h"
#include "bpq/request_answer.h"
#include "bpq/setup_error.h"
#include "bpq/spool.h"
#include "bpq/spool_folders.h"
#include "platform/posix_fd.h"
#include "platform/process.h"

namespace echoback::bpq {

namespace {

using adapter::Failure;
using adapter::Say;

constexpr const char* kUsageLine =
    "usage: echoback-bpq [--config LINMAIL] [HELD-FILE]\n";

// The host rewrites linmail.cfg in place: a file caught empty or cut short
// is read again, for about two seconds, before the run gives up.
constexpr int kConfigAttempts = 20;
constexpr std::chrono::milliseconds kConfigPause{100};
// Runs take their turns at the adapter's lock; one waits this long at most.
constexpr std::chrono::seconds kLockWait{30};
constexpr std::chrono::milliseconds kLockPause{50};

struct Arguments {
  std::string config = "linmail.cfg";
  std::optional<std::string> held_file;
};

HostSetup ReadSetup(const std::string& path) {
  for (int attempt = 1;; ++attempt) {
    try {
      return ParseHostSetup(adapter::ReadWholeFile(path));
    } catch (const Failure& failure) {
      // Unreadable for a moment (the host renames its backups) or for good.
      if (attempt == kConfigAttempts) throw SetupError(failure.what(), false);
    } catch (const SetupError& error) {
      if (!error.passing() || attempt == kConfigAttempts) {
        throw SetupError(path + ": " + error.what(), false);
      }
    }
    adapter::Pause(kConfigPause);
  }
}

// The adapter runs as the spool folder's owner, the host's user: the files
// it makes there are then the host's to read, and the host's export files
// its to take a lease on.
void CheckSpool(const HostSetup& setup) {
  std::optional<FileState> spool = StateOf(setup.script.spool);
  if (!spool) {
    throw SetupError("the spool folder " + setup.script.spool +
                         " of the ECHO partner's connect script is missing: "
                         "make it as the host's user",
                     false);
  }
  if (spool->owner != adapter::OwnUserId()) {
    throw SetupError("the spool folder " + setup.script.spool +
                         " belongs to user " + std::to_string(spool->owner) +
                         ", not to this user (" +
                         std::to_string(adapter::OwnUserId()) +
                         "): run echoback-bpq as the host's user",
                     false);
  }
}

// Nothing to do: the host's poll wrote nothing and nothing of the
// adapter's waits, not even the notice of a hold the sysop was not told
// of. Such a run writes nothing, not even a claim.
bool NothingToDo(const HostSetup& setup, const SpoolFolders& folders) {
  std::optional<FileState> exported = StateOf(setup.script.export_file);
  return (!exported || exported->size == 0) &&
         ClaimedFiles(folders.claimed).empty() && OutboxIsEmpty(folders) &&
         adapter::PendingNotices(folders.core.untold).empty();
}

UniqueFd TakeLock(const std::string& path) {
  auto deadline = std::chrono::steady_clock::now() + kLockWait;
  for (;;) {
    if (std::optional<UniqueFd> lock = adapter::TryLockFile(path)) {
      return std::move(*lock);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      throw Failure("another run of echoback-bpq has held " + path +
                    " for more than " + std::to_string(kLockWait.count()) +
                    " s: nothing was done this time");
    }
    adapter::Pause(kLockPause);
  }
}

// A held copy answered again; a file elsewhere is kept first.
int Release(const Answering& answering, const std::string& path) {
  std::string copy = path;
  if (adapter::FolderOf(path) != answering.folders.core.held) {
    copy = KeepBlock(answering, BlockKey(Stamp(WallClock()), 0),
                     adapter::ReadWholeFile(path));
  } else if (!adapter::NameExists(path)) {
    throw Failure(path + " is not there: it was answered, or never held");
  }
  if (AnswerCopy(answering, copy) == Outcome::kHeld) return kHeld;
  adapter::RemoveFile(copy);
  Say(path + " is answered: the reply waits in " + answering.folders.outbox +
      " for the host's next poll");
  return kDone;
}

// Claims the export file of the poll that started the run, answers every
// claimed file, and publishes right after that poll.
int AnswerPoll(const Answering& answering) {
  std::optional<Claimed> claimed =
      Claim(answering.setup.script.export_file, answering.folders.claimed);
  std::optional<std::timespec> poll;
  if (claimed) {
    if (std::optional<FileState> state = StateOf(claimed->Path())) {
      poll = state->modified;
    }
  }
  int status = kDone;
  // A claimed file that cannot be handled now waits for a later run; what
  // the outbox holds is published all the same.
  try {
    if (AnswerClaimed(answering) > 0) status = kHeld;
  } catch (const Failure& failure) {
    Say(failure.what());
    status = kHeld;
  }
  // The holds the outbox could not take a note of when they were made are
  // told at the next poll, whether a request came or not.
  try {
    answering.host.Deliver("", "");
  } catch (const Failure& failure) {
    Say(failure.what());
  }
  RecordEntriesAnswered(answering.folders);
  if (Publish(answering.folders, answering.setup.script.import_file, poll) ==
      Published::kImportThere) {
    Say(answering.setup.script.import_file +
        " is still there, not yet imported by the host: the replies wait in "
        "the outbox");
  }
  return status;
}

int Run(const Arguments& arguments) {
  const std::string config = adapter::AbsolutePath(arguments.config);
  HostSetup setup = ReadSetup(config);
  CheckSpool(setup);
  SpoolFolders folders = SpoolFoldersOf(setup.script);
  if (!arguments.held_file && NothingToDo(setup, folders)) return kDone;
  adapter::MakePrivateFolder(folders.core.base);
  UniqueFd lock = TakeLock(folders.core.adapter_lock);
  OutboxHost host(setup.board, setup.sysop, folders, config);
  adapter::HostWords words = BpqWords(config);
  Answering answering{setup, folders, host, words};
  return arguments.held_file
             ? Release(answering, adapter::AbsolutePath(*arguments.held_file))
             : AnswerPoll(answering);
}

// Nothing, the usage said, for a command line that is none of the
// adapter's.
std::optional<Arguments> ReadArguments(int argc, char* const* argv) {
  const option kOptions[] = {{"config", required_argument, nullptr, 'c'},
                             {nullptr, 0, nullptr, 0}};
  Arguments arguments;
  for (int option;
       (option = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
    switch (option) {
      case 'c':
        arguments.config = optarg;
        break;
      default:
        std::fputs(kUsageLine, stderr);
        return std::nullopt;
    }
  }
  if (optind < argc) arguments.held_file = argv[optind++];
  if (optind < argc || arguments.config.empty() ||
      (arguments.held_file && arguments.held_file->empty())) {
    std::fputs(kUsageLine, stderr);
    return std::nullopt;
  }
  return arguments;
}

}  // namespace

int RunAdapter(int argc, char** argv) {
  // A write past RLIMIT_FSIZE fails with EFBIG rather than ending the run.
  PrepareProcess();
  // A run is bounded: a stop asked for meanwhile waits for its end, and the
  // signal, still pending, dies with it.
  HoldStopSignalsToExit();
  std::optional<Arguments> arguments = ReadArguments(argc, argv);
  if (!arguments) return kUsage;
  try {
    return Run(*arguments);
  } catch (const SetupError& error) {
    Say(error.what());
    return kUsage;
  } catch (const Failure& failure) {
    Say(failure.what());
    return kHeld;
  } catch (const std::bad_alloc&) {
    Say("out of memory");
    return kHeld;
  }
}

}  // namespace echoback::bpq
