#include "callbook/daemon.h"

#include <malloc.h>
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <optional>

#include "callbook/diagnostics.h"
#include "callbook/listening_socket.h"
#include "callbook/load_report.h"
#include "callbook/loader.h"
#include "callbook/lookup_command.h"
#include "callbook/options.h"
#include "callbook/service_loop.h"
#include "callbook/service_manager.h"
#include "platform/mux_wire.h"
#include "text/version.h"
#include "verify/callbook_protocol.h"

namespace echoback::callbook {

namespace {

constexpr int kOwnMappingFrom = 128 << 10;

int ServeFiles(const Options& options, std::uint8_t id) {
  // Blocks from 128 KiB up are mapped on their own and go back to the
  // system as soon as they are freed. The C library would otherwise raise
  // both limits (up to 32 MiB) as a load frees its large buffers, and keep
  // what a reload frees, the replaced callbook, in its heaps.
  mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
  mallopt(M_TRIM_THRESHOLD, kOwnMappingFrom);
  // A standard error whose reader has gone (a restarted journal, a closed
  // terminal pipe) must not end the service; LogLine gives up on EPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  // A SIGHUP during the first load waits and reloads then; SIGTERM and
  // SIGINT end the process at once, whatever the load is stuck in.
  HoldReloadSignal();
  std::optional<ListeningSocket> socket = ListeningSocket::Inherited();
  // A file that is not there yet (no data fetched yet), or that the
  // service may not read, leaves the callbook serving the others, or none:
  // it answers "not known" and says why, and a reload takes the file.
  LoadResult loaded = LoadCallbookFiles(options.files, options.files);
  LogLoad(loaded);
  BlockServiceSignals();
  if (!socket)
    socket.emplace(
        ListeningSocket::Claim(MuxSocketPath(MuxSocketFolder(), id)));
  LogLine("serving multiplex id " + HexId(id) +
          (socket->path().empty()
               ? " on the socket passed by the service manager"
               : " at " + socket->path()) +
          " (version " + std::string(kVersion) + ")");
  // Lookups wait in the socket's queue until the service threads take
  // them: the service manager may hear of readiness first.
  NotifyReady(ServingStatus(loaded));
  int stop = Serve(socket->fd(), id, options.files, std::move(loaded),
                   options.allow_shrink);
  NotifyStopping();
  LogLine(stop == SIGINT ? "stopping on SIGINT" : "stopping on SIGTERM");
  return 0;
}

}  // namespace

int RunCallbookd(const std::vector<std::string>& args) {
  std::optional<Options> options = ParseOptions(args);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  switch (options->action) {
    case Options::Action::kHelp:
      std::fputs(kUsage, stdout);
      return 0;
    case Options::Action::kVersion:
      std::fputs(VersionLine("callbookd").c_str(), stdout);
      return 0;
    case Options::Action::kLookup:
    case Options::Action::kServe:
      break;
  }
  try {
    if (options->action == Options::Action::kLookup) {
      return LookUp(options->callsign, options->id);
    }
    return ServeFiles(*options, options->id.value_or(kDefaultMultiplexId));
  } catch (const SetupError& error) {
    LogLine(error.what(), Priority::kError);
    return 2;
  } catch (const std::exception& error) {
    LogLine(error.what(), Priority::kError);
    return 1;
  }
}

}  // namespace echoback::callbook
