#include "fbb/adapter.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <string>

#include "fbb/answered.h"
#include "fbb/delivery.h"
#include "fbb/echoback_input.h"
#include "fbb/failure.h"
#include "fbb/files.h"
#include "fbb/hold.h"
#include "fbb/host_config.h"
#include "fbb/notice.h"
#include "fbb/owner.h"
#include "fbb/process.h"
#include "fbb/request.h"
#include "fbb/responder.h"
#include "platform/process.h"

namespace echoback::fbb {

namespace {

// What one run has learnt, step by step. `reason` is why the request was
// not answered (empty while nothing failed). When the import file itself
// failed, the sysop note would meet the same failure (and wait for the lock
// again), so it is not tried.
struct Run {
  std::string request_path;
  std::optional<HostConfig> config;
  // Without the host's configuration the data folder is the request's.
  HoldFolders folders = HoldFoldersIn(".");
  std::optional<std::string> bytes;
  std::string sender;
  std::string core_record;
  std::optional<std::string> kept;  // the kept copy's path, once there is one
  std::string reason;
  bool import_writable = true;
};

std::string NameOf(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

// A held request run again is its own copy, unless its name could not be a
// key of the record of answered copies.
bool IsKeptCopy(const Run& run) {
  return FolderOf(run.request_path) == run.folders.held &&
         NameOf(run.request_path).find_first_of("\r\n") == std::string::npos;
}

// Keeps a copy of the request in the held folder, unless it lies there
// already, and returns where it is kept.
std::string Keep(const Run& run) {
  return IsKeptCopy(run)
             ? run.request_path
             : KeepRequest(run.folders, *run.bytes, run.sender, LocalStamp(),
                           std::to_string(OwnProcessId()));
}

// Leaves the notice for the next run that can write the import file; when
// even that fails, standard error (the host's output) is all that is left.
void LeaveNoticeOrSay(const Run& run, const std::string& kept_as) {
  try {
    LeaveNotice(run.folders.untold, LocalStamp(), OwnerText(OwnRun(), '.'),
                {LocalTimeText(), run.sender, run.kept.has_value(), kept_as,
                 run.reason, ""});
  } catch (const Failure& failure) {
    Say(failure.what());
    Say(run.kept ? "the sysop could not be told of " + kept_as
                 : "the sysop could not be told: the request is only in " +
                       kept_as + ", which the host reuses");
  }
}

// Keeps the request unless its copy is made already, records why, tells
// the sysop (or leaves the notice), and removes the temporary file once the
// request is safe elsewhere: in its copy, or, when it could not be kept, in
// the note to the sysop that holds its text.
int Hold(Run& run) {
  if (!run.kept && run.bytes) {
    try {
      run.kept = Keep(run);
    } catch (const Failure& failure) {
      Say(failure.what());
    }
  }
  const std::string kept_as = run.kept.value_or(run.request_path);
  Say((run.kept ? "held " : "could not keep ") + kept_as + ": " + run.reason);
  try {
    RecordHold(run.folders, LocalTimeText(), run.kept.has_value(), kept_as,
               run.reason, run.core_record);
  } catch (const Failure& failure) {
    Say(failure.what());
  }
  bool told = false;
  if (run.config && run.import_writable) {
    const HostConfig& config = *run.config;
    std::string note =
        run.kept || !run.bytes
            ? SysopNote(config.sysop, config.board, run.sender,
                        run.kept.has_value(), kept_as, run.reason)
            : SysopNoteHolding(config.sysop, config.board, run.sender,
                               run.reason, *run.bytes);
    try {
      Deliver(config, run.folders, note, "");
      told = true;
    } catch (const Failure& failure) {
      Say(failure.what());
    }
  }
  if (!told) LeaveNoticeOrSay(run, kept_as);
  bool elsewhere = run.kept ? *run.kept != run.request_path : told && run.bytes;
  if (elsewhere) {
    try {
      RemoveFile(run.request_path);
    } catch (const Failure& failure) {
      Say(failure.what());
    }
  }
  return kHeld;
}

// The host writes its requests to its data folder; a held request run
// again lies two folders further down.
std::string DataFolderOf(const std::string& request_path) {
  std::string folder = FolderOf(request_path);
  const std::string held = HoldFoldersIn("").held;  // "/echoback/held"
  if (folder.ends_with(held)) folder.resize(folder.size() - held.size());
  return folder.empty() ? "/" : folder;
}

// Runs one step of the run; its failure becomes the reason, unless an
// earlier step gave one.
void Attempt(Run& run, const std::function<void()>& step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
    if (run.reason.empty()) run.reason = "out of memory";
  } catch (const Failure& failure) {
    if (run.reason.empty()) run.reason = failure.what();
  }
}

std::string Absolute(const std::string& path) {
  return path.starts_with('/') ? path : CurrentFolder() + "/" + path;
}

}  // namespace

int RunAdapter(int argc, const char* const* argv) {
  // A write past RLIMIT_FSIZE then fails with EFBIG rather than ending the
  // process, so that a failed append is cut back and the lock removed.
  PrepareProcess();
  // A run is short and bounded: a stop asked for meanwhile waits until the
  // request is answered or held and the lock is gone; the run then exits,
  // and the signal, still pending, dies with it.
  HoldStopSignalsToExit();
  if (argc != 2 || argv[1][0] == '\0') {
    std::fprintf(stderr, "usage: echoback-fbb REQUEST-FILE\n");
    return kUsage;
  }
  Run run;
  // The configuration is read even when the request cannot be, so that the
  // sysop hears of it.
  Attempt(run, [&] {
    run.request_path = Absolute(argv[1]);
    run.folders = HoldFoldersIn(DataFolderOf(run.request_path));
    run.bytes = ReadWholeFile(run.request_path);
  });
  Attempt(run, [&] {
    run.config = ReadHostConfig(std::getenv("FBBCONF"));
    run.folders = HoldFoldersIn(run.config->data_dir);
  });
  // The copy is kept before anything is written, so that a run killed at
  // any point from then on leaves the request held; it goes once the
  // answer is on disk. Before it exists the host's file is the only copy.
  Request request;
  if (run.reason.empty()) {
    Attempt(run, [&] {
      request = ParseRequest(*run.bytes);
      run.sender = request.sender;
      run.kept = Keep(run);
    });
  }
  Delivery delivery = Delivery::kDelivered;
  if (run.reason.empty()) {
    Attempt(run, [&] {
      const std::string key = NameOf(*run.kept);
      // A copy answered before is not answered again; the check under the
      // lock below is the one that counts, this one spares the work.
      if (IsAnswered(run.folders.answered, key)) {
        delivery = Delivery::kAnsweredBefore;
        return;
      }
      Answer answer =
          Respond(run.folders.base, run.config->board,
                  EchobackInput(request, run.config->board), run.core_record);
      run.import_writable = false;
      delivery = Deliver(*run.config, run.folders,
                         answer.replies + answer.report +
                             (answer.report.empty() ? "" : "/EX\r\n"),
                         key);
    });
  }
  if (!run.reason.empty()) return Hold(run);
  if (delivery == Delivery::kAnsweredBefore) {
    Say(*run.kept + " was answered before: not answered again");
  }
  for (const std::string& path : {*run.kept, run.request_path}) {
    try {
      RemoveFile(path);
    } catch (const Failure& failure) {
      Say(failure.what());
    }
  }
  return kAnswered;
}

}  // namespace echoback::fbb
