// What the log and the service manager hear of a load: the lines of
// DescribeLoad (callbook/loader.h) at their priorities, an error for each
// file left out with the remedy, and the one-line status that names what
// callbookd serves and what it could not load.
#ifndef ECHOBACK_CALLBOOK_LOAD_REPORT_H_
#define ECHOBACK_CALLBOOK_LOAD_REPORT_H_

#include <string>

#include "callbook/loader.h"

namespace echoback::callbook {

// Logs the files left out, as errors, then the load's description, its
// warnings as warnings.
void LogLoad(const LoadResult& loaded);

// "serving N callsigns from FILE, FILE", and "; not loaded: FILE (why)"
// for the files left out: the status of a service that serves `loaded`.
std::string ServingStatus(const LoadResult& loaded);

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_LOAD_REPORT_H_
