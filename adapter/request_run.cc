#include "adapter/request_run.h"

#include <new>
#include <string>

#include "adapter/echoback_input.h"
#include "adapter/failure.h"
#include "adapter/files.h"
#include "adapter/hold.h"
#include "adapter/notice.h"
#include "adapter/owner.h"
#include "adapter/process.h"
#include "adapter/responder.h"
#include "adapter/run_report.h"
#include "adapter/sysop_note.h"

namespace echoback::adapter {

namespace {

std::string NameOf(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

// A held request run again is its own copy, unless its name could not be a
// key of the record of answered copies.
bool IsKeptCopy(const RequestRun& run) {
  return FolderOf(run.request_path) == run.folders.held &&
         NameOf(run.request_path).find_first_of("\r\n") == std::string::npos;
}

// Leaves the notice for the next run that can reach the host; when even
// that fails, standard error (the host's output) is all that is left.
void LeaveNoticeOrSay(const RequestRun& run, const HostWords& words) {
  const std::string kept_as = run.kept.value_or(run.request_path);
  try {
    LeaveNotice(run.folders.untold, LocalStamp(), OwnerText(OwnRun(), '.'),
                {LocalTimeText(), run.sender, run.kept.has_value(), kept_as,
                 run.reason, ""});
  } catch (const Failure& failure) {
    Say(failure.what());
    Say(run.kept ? "the sysop could not be told of " + kept_as
                 : "the sysop could not be told: the request is only in " +
                       kept_as + ", " + words.request_file_fate);
  }
}

}  // namespace

void Attempt(RequestRun& run, const std::function<void()>& step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
    if (run.reason.empty()) run.reason = "out of memory";
  } catch (const Failure& failure) {
    if (run.reason.empty()) run.reason = failure.what();
  }
}

std::string Keep(const RequestRun& run) {
  return IsKeptCopy(run)
             ? run.request_path
             : KeepRequest(run.folders, *run.bytes, run.sender, LocalStamp(),
                           std::to_string(OwnProcessId()));
}

Delivery AnswerKept(RequestRun& run, const Request& request, Host& host) {
  const std::string key = NameOf(*run.kept);
  // A request that is a kept copy already (a release) may have been
  // answered before: it is not answered again. A copy this run made has a
  // name that was not in the record. The host looks once more as it takes
  // the answer, which is the look that counts.
  if (*run.kept == run.request_path && IsAnswered(run.folders.answered, key)) {
    return Delivery::kAnsweredBefore;
  }
  Answer answer =
      Respond(run.folders.base, host.board(),
              EchobackInput(request, host.board()), run.core_record);
  run.host_failed = true;
  Delivery delivery =
      host.Deliver(answer.replies + AddressedReport(answer.report, host) +
                       (answer.report.empty() ? "" : "/EX\r\n"),
                   key);
  run.host_failed = false;
  return delivery;
}

// The request file goes only once the request is safe elsewhere, which the
// caller learns from the result: in its copy, or, when it could not be
// kept, in the note to the sysop that holds its text.
bool Hold(RequestRun& run, const HostWords& words, Host* host) {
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
    RecordHold(run, LocalTimeText());
  } catch (const Failure& failure) {
    Say(failure.what());
  }
  bool told = false;
  if (host != nullptr && !run.host_failed) {
    std::string note = run.kept || !run.bytes
                           ? SysopNote(*host, words, run)
                           : SysopNoteHolding(*host, words, run);
    try {
      host->Deliver(note, "");
      told = true;
    } catch (const Failure& failure) {
      Say(failure.what());
    }
  }
  if (!told) LeaveNoticeOrSay(run, words);
  return run.kept ? *run.kept != run.request_path
                  : told && run.bytes.has_value();
}

}  // namespace echoback::adapter
