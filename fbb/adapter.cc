#include "fbb/adapter.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <string>

#include "fbb/echoback_input.h"
#include "fbb/failure.h"
#include "fbb/files.h"
#include "fbb/hold.h"
#include "fbb/host_config.h"
#include "fbb/import_file.h"
#include "fbb/process.h"
#include "fbb/request.h"
#include "fbb/responder.h"
#include "platform/process.h"

namespace echoback::fbb {

namespace {

// Why a request was not answered. When the import file itself failed, the
// sysop note would meet the same failure (and wait for the lock again), so
// it is not tried.
struct Outcome {
  std::string reason;
  bool import_writable = true;
};

// Keeps a copy of the request in the held folder, unless it lies there
// already (a held request run again), and returns where it is kept.
std::string Keep(const HoldFolders& folders, const std::string& request_path,
                 const std::string& bytes, const std::string& sender) {
  return FolderOf(request_path) == folders.held
             ? request_path
             : KeepRequest(folders, bytes, sender, LocalStamp());
}

// `kept` is where the request is kept: nothing yet, or the copy's path.
// Keeps the request unless its copy is made already, records why, tells the
// sysop when the import file can be written, and removes the temporary file
// once its copy is safe.
int Hold(const std::optional<HostConfig>& config, const HoldFolders& folders,
         const std::string& request_path,
         const std::optional<std::string>& bytes, const std::string& sender,
         const Outcome& outcome, const std::string& core_record,
         std::optional<std::string> kept) {
  if (!kept && bytes) {
    try {
      kept = Keep(folders, request_path, *bytes, sender);
    } catch (const Failure& failure) {
      Say(failure.what());
    }
  }
  const std::string& kept_as = kept.value_or(request_path);
  Say((kept ? "held " : "could not keep ") + kept_as + ": " + outcome.reason);
  try {
    RecordHold(folders, LocalTimeText(), kept.has_value(), kept_as,
               outcome.reason, core_record);
  } catch (const Failure& failure) {
    Say(failure.what());
  }
  if (config && outcome.import_writable) {
    try {
      AppendToImport(config->import_file, config->lock_file,
                     folders.adapter_lock,
                     SysopNote(config->sysop, config->board,
                               sender.empty() ? "an unknown sender" : sender,
                               kept.has_value(), kept_as, outcome.reason));
    } catch (const Failure& failure) {
      Say(failure.what());
    }
  }
  if (kept && kept_as != request_path) {
    try {
      RemoveFile(request_path);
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

// Runs one step of the run; its failure becomes the outcome's reason,
// unless an earlier step gave one.
void Attempt(Outcome& outcome, const std::function<void()>& step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
    if (outcome.reason.empty()) outcome.reason = "out of memory";
  } catch (const Failure& failure) {
    if (outcome.reason.empty()) outcome.reason = failure.what();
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
  std::string request_path;
  std::optional<HostConfig> config;
  std::optional<std::string> bytes;
  std::string sender;
  std::string core_record;
  Outcome outcome;
  // Without the host's configuration the data folder is the request's. The
  // configuration is read even when the request cannot be, so that the
  // sysop hears of it.
  HoldFolders folders = HoldFoldersIn(".");
  Attempt(outcome, [&] {
    request_path = Absolute(argv[1]);
    folders = HoldFoldersIn(DataFolderOf(request_path));
    bytes = ReadWholeFile(request_path);
  });
  Attempt(outcome, [&] {
    config = ReadHostConfig(std::getenv("FBBCONF"));
    folders = HoldFoldersIn(config->data_dir);
  });
  // The copy is kept before anything is written, so that a run killed at
  // any point leaves the request held; it goes once the answer is on disk.
  std::optional<std::string> kept;
  Request request;
  if (outcome.reason.empty()) {
    Attempt(outcome, [&] {
      request = ParseRequest(*bytes);
      sender = request.sender;
      kept = Keep(folders, request_path, *bytes, sender);
    });
  }
  if (outcome.reason.empty()) {
    Attempt(outcome, [&] {
      Answer answer =
          Respond(folders.base, config->board,
                  EchobackInput(request, config->board), core_record);
      outcome.import_writable = false;
      AppendToImport(config->import_file, config->lock_file,
                     folders.adapter_lock,
                     answer.replies + answer.report +
                         (answer.report.empty() ? "" : "/EX\r\n"));
    });
  }
  if (!outcome.reason.empty()) {
    return Hold(config, folders, request_path, bytes, sender, outcome,
                core_record, kept);
  }
  for (const std::string& path : {*kept, request_path}) {
    try {
      RemoveFile(path);
    } catch (const Failure& failure) {
      Say(failure.what());
    }
  }
  return kAnswered;
}

}  // namespace echoback::fbb
