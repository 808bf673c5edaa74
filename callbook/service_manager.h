// What callbookd tells the service manager that started it, by the
// notification protocol of sd_notify(3): a datagram of "NAME=value" lines
// to the Unix socket that NOTIFY_SOCKET names (a path, or "@" and the name
// of an abstract socket). Without NOTIFY_SOCKET nothing is sent. Written
// here rather than taken from libsystemd, so that callbookd links nothing
// it does not need and still links statically.
#ifndef ECHOBACK_CALLBOOK_SERVICE_MANAGER_H_
#define ECHOBACK_CALLBOOK_SERVICE_MANAGER_H_

#include <string_view>

namespace echoback::callbook {

// READY=1: the callbook is loaded and answering; `status` says what it
// serves (STATUS=). Sent after the first load, and after each reload.
void NotifyReady(std::string_view status);
// RELOADING=1: a reload has begun (the old callbook answers meanwhile).
void NotifyReloading(std::string_view status);
// STOPPING=1: callbookd is ending.
void NotifyStopping();

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_SERVICE_MANAGER_H_
