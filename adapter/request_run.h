// One request's way through the core, the same under every host: a record
// of what the run has learnt, step by step; the copy kept before anything
// is written; the answer, delivered once; and the hold of a request that
// was not answered. A host's adapter reads the request, fills in the record
// and calls these in turn (echoback-fbb: fbb/adapter.cc).
#ifndef ECHOBACK_ADAPTER_REQUEST_RUN_H_
#define ECHOBACK_ADAPTER_REQUEST_RUN_H_

#include <functional>
#include <optional>
#include <string>

#include "adapter/adapter_folder.h"
#include "adapter/host.h"
#include "adapter/request.h"

namespace echoback::adapter {

struct RequestRun {
  std::string request_path;  // where the host handed the request over
  AdapterFolder folders;
  std::optional<std::string> bytes;  // the request, once read
  std::string sender;                // once parsed; empty while unknown
  std::optional<std::string> kept;   // the kept copy's path, once there is one
  std::string core_record;  // what the responder core wrote to its error log
  std::string reason;  // why it is not answered; empty while nothing failed
  // The host failed to take the answer: a note to the sysop would meet the
  // same failure (and wait for the host's lock again), so it is not tried.
  bool host_failed = false;
};

// Runs one step of the run; its Failure (or a failed allocation) becomes
// the reason, unless an earlier step gave one.
void Attempt(RequestRun& run, const std::function<void()>& step);

// The kept copy of the request: the request itself when it is a copy in the
// held folder already (a release), else a new copy (KeepRequest). Raises a
// Failure when no copy can be made.
std::string Keep(const RequestRun& run);

// Answers the request kept as `run.kept`, unless that copy was answered
// before (kAnsweredBefore): the responder core answers `request` and the
// reply and the run report, addressed to its recipient (AddressedReport),
// go to `host`. Raises a Failure when the core
// fails (its record in `run.core_record`) or the host cannot take them.
Delivery AnswerKept(RequestRun& run, const Request& request, Host& host);

// Holds the request that `run.reason` says was not answered: keeps it unless
// its copy is made already, records it in ERROR.LOG, and tells the sysop
// through `host` (null while the host's configuration is unknown) or, when
// that cannot be, leaves a notice for a later run, or, failing that too,
// says so on standard error. Each Failure on the way is said (Say) and
// passed over. True when the request is now safe elsewhere than at
// `run.request_path`: in its copy, or, when it could not be kept, in the
// note to the sysop that holds its text.
bool Hold(RequestRun& run, const HostWords& words, Host* host);

}  // namespace echoback::adapter

#endif  // ECHOBACK_ADAPTER_REQUEST_RUN_H_
