#include "fbb/adapter.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "adapter/failure.h"
#include "adapter/files.h"
#include "adapter/request.h"
#include "adapter/request_run.h"
#include "fbb/host_config.h"
#include "fbb/import_host.h"
#include "platform/process.h"

namespace echoback::fbb {

namespace {

using adapter::AdapterFolderAt;
using adapter::Attempt;
using adapter::Delivery;
using adapter::FolderOf;
using adapter::RemoveFileOrSay;
using adapter::RequestRun;
using adapter::Say;

// The adapter's folder in the host's data folder.
constexpr std::string_view kAdapterFolder = "/echoback";

adapter::AdapterFolder AdapterFolderIn(const std::string& data_dir) {
  return AdapterFolderAt(data_dir + std::string(kAdapterFolder));
}

// The host writes its requests to its data folder; a held request run
// again lies two folders further down.
std::string DataFolderOf(const std::string& request_path) {
  std::string folder = FolderOf(request_path);
  const std::string held = AdapterFolderIn("").held;  // "/echoback/held"
  if (folder.ends_with(held)) folder.resize(folder.size() - held.size());
  return folder.empty() ? "/" : folder;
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
  // Without the host's configuration the data folder is the request's.
  RequestRun run;
  run.folders = AdapterFolderIn(".");
  std::optional<ImportFileHost> host;
  // The configuration is read even when the request cannot be, so that the
  // sysop hears of it.
  Attempt(run, [&] {
    run.request_path = adapter::AbsolutePath(argv[1]);
    run.folders = AdapterFolderIn(DataFolderOf(run.request_path));
    run.bytes = adapter::ReadWholeFile(run.request_path);
  });
  Attempt(run, [&] {
    HostConfig config = ReadHostConfig(std::getenv("FBBCONF"));
    run.folders = AdapterFolderIn(config.data_dir);
    host.emplace(config, run.folders);
  });
  // The copy is kept before anything is written, so that a run killed at
  // any point from then on leaves the request held; it goes once the
  // answer is on disk. Before it exists the host's file is the only copy;
  // once it is on disk the host's file goes at once, so that a run killed
  // after its answer never leaves that answered request in the host's file.
  adapter::Request request;
  if (run.reason.empty()) {
    Attempt(run, [&] {
      request = adapter::ParseRequest(*run.bytes);
      run.sender = request.sender;
      run.kept = adapter::Keep(run);
    });
  }
  if (run.kept && *run.kept != run.request_path) {
    RemoveFileOrSay(run.request_path);
  }
  Delivery delivery = Delivery::kDelivered;
  if (run.reason.empty()) {
    Attempt(run, [&] { delivery = adapter::AnswerKept(run, request, *host); });
  }
  if (!run.reason.empty()) {
    if (adapter::Hold(run, FbbWords(), host ? &*host : nullptr)) {
      RemoveFileOrSay(run.request_path);
    }
    return kHeld;
  }
  if (delivery == Delivery::kAnsweredBefore) {
    Say(*run.kept + " was answered before: not answered again");
  }
  RemoveFileOrSay(*run.kept);
  return kAnswered;
}

}  // namespace echoback::fbb
