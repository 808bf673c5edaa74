#include "callbook/daemon.h"

#include <malloc.h>
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <optional>

#include "callbook/diagnostics.h"
#include "callbook/listening_socket.h"
#include "callbook/loader.h"
#include "callbook/service_loop.h"
#include "platform/mux_wire.h"
#include "text/version.h"
#include "verify/callbook_protocol.h"

namespace echoback::callbook {

namespace {

constexpr const char* kUsage =
    "usage: callbookd [--id ID] [--allow-shrink] FILE...\n"
    "Serves the callbook FILEs (EN.dat or CSV) to echoback on multiplex id\n"
    "ID, read as echoback reads SAMAPI (default 99h). The socket folder is\n"
    "$ECHOBACK_MUX_DIR, or /run/echoback. --allow-shrink lets a reload\n"
    "replace the callbook with one of less than half its callsigns.\n";

constexpr int kOwnMappingFrom = 128 << 10;

struct Arguments {
  std::string id_text;
  bool allow_shrink = false;
  std::vector<std::string> files;
};

// nullopt, with the reason logged, for arguments callbookd cannot use.
std::optional<Arguments> ParseArguments(const std::vector<std::string>& args) {
  Arguments parsed;
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_end || arg.empty() || arg[0] != '-') {
      parsed.files.push_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else if (arg == "--id") {
      if (i + 1 == args.size()) {
        LogLine("--id needs a value");
        return std::nullopt;
      }
      parsed.id_text = args[++i];
    } else if (arg == "--allow-shrink") {
      parsed.allow_shrink = true;
    } else if (arg.starts_with("--id=")) {
      parsed.id_text = arg.substr(5);
    } else {
      LogLine("unknown option " + arg);
      return std::nullopt;
    }
  }
  if (parsed.files.empty()) {
    LogLine("no callbook file given");
    return std::nullopt;
  }
  return parsed;
}

std::string HexId(std::uint8_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", id);
  return text;
}

int Run(const Arguments& arguments, std::uint8_t id) {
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
  LoadResult loaded = LoadCallbookFiles(arguments.files);
  for (const std::string& line : DescribeLoad(loaded)) LogLine(line);
  BlockServiceSignals();
  if (!socket)
    socket.emplace(
        ListeningSocket::Claim(MuxSocketPath(MuxSocketFolder(), id)));
  LogLine("serving multiplex id " + HexId(id) +
          (socket->path().empty()
               ? " on the socket passed by the service manager"
               : " at " + socket->path()) +
          " (version " + std::string(kVersion) + ")");
  int stop = Serve(socket->fd(), id, arguments.files, std::move(loaded),
                   arguments.allow_shrink);
  LogLine(stop == SIGINT ? "stopping on SIGINT" : "stopping on SIGTERM");
  return 0;
}

}  // namespace

int RunCallbookd(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::optional<Arguments> arguments = ParseArguments(args);
  if (!arguments) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::optional<std::uint8_t> id = MultiplexIdToClaim(arguments->id_text);
  if (!id) {
    LogLine("--id " + arguments->id_text +
            " names no multiplex id from 1 to 255");
    return 2;
  }
  try {
    return Run(*arguments, *id);
  } catch (const SetupError& error) {
    LogLine(error.what());
    return 2;
  } catch (const std::exception& error) {
    LogLine(error.what());
    return 1;
  }
}

}  // namespace echoback::callbook
