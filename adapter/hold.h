// Keeping a request that was not answered, under any host: the request byte
// for byte in the held folder of the adapter's folder, and a record in its
// ERROR.LOG. A host may forget a request once its adapter has ended (fbb
// marks it killed), so the adapter's copy is what lives on; a held copy is
// answered later by running the adapter on it.
#ifndef ECHOBACK_ADAPTER_HOLD_H_
#define ECHOBACK_ADAPTER_HOLD_H_

#include <string>
#include <string_view>

#include "adapter/adapter_folder.h"
#include "adapter/request_run.h"

namespace echoback::adapter {

// Copies the request into the held folder as "STAMP-SENDER-RUN.in" (with
// "-2", "-3", ... when that name is taken or in the record of answered
// copies) and returns the copy's path. `run` tells the runs of one second
// apart. The copy appears whole, synced, or not at all (NewFile). `sender`
// is reduced to letters, digits and hyphens. Raises a Failure when no copy
// can be made.
std::string KeepRequest(const AdapterFolder& folders, std::string_view bytes,
                        std::string_view sender, const std::string& stamp,
                        const std::string& run);

// Appends the run's record to the error log: the echoback record the
// responder core wrote, if it wrote one, then a line naming the time and
// the kept copy (or the request, when it could not be kept), and the
// reason. Raises a Failure when it cannot be written.
void RecordHold(const RequestRun& run, const std::string& time_text);

}  // namespace echoback::adapter

#endif  // ECHOBACK_ADAPTER_HOLD_H_
