#include "callbook/service_loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "callbook/diagnostics.h"
#include "callbook/load_report.h"
#include "callbook/service_manager.h"
#include "callbook/service_threads.h"
#include "callbook/thread_event.h"
#include "platform/posix_fd.h"
#include "platform/system_error.h"

namespace echoback::callbook {

namespace {

sigset_t ServiceSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  return signals;
}

void BlockSignals(const sigset_t& signals) {
  if (int error = pthread_sigmask(SIG_BLOCK, &signals, nullptr)) {
    throw SystemError(error, "pthread_sigmask");
  }
}

// What a reload thread shares with the service. The thread holds it too,
// so that a service ended during a reload stuck in the kernel can leave
// the thread behind without freeing what it will still write.
struct Reload {
  explicit Reload(const std::vector<std::string>& files) : paths(files) {}

  const std::vector<std::string> paths;
  // The files the callbook serves without: a reload may leave them out
  // again, but fails on a file it would lose.
  std::vector<std::string> may_leave_out;
  ThreadEvent done;  // signalled when the thread has finished
  // Written by the thread only while it runs; read after done.
  std::optional<LoadResult> loaded;
  std::string error;
};

// The thread that calls Serve: takes the signals and the end of a reload
// while the service threads serve.
class Service {
 public:
  Service(int listen_fd, std::uint8_t id, const std::vector<std::string>& paths,
          LoadResult loaded, bool allow_shrink)
      : allow_shrink_(allow_shrink),
        shared_(std::make_shared<Shared>(listen_fd, id, std::move(loaded))),
        reload_(std::make_shared<Reload>(paths)) {
    sigset_t signals = ServiceSignals();
    signal_fd_ = UniqueFd(signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signal_fd_.valid()) throw SystemError(errno, "signalfd");
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  ~Service() {
    // The service threads wait in accept() or for their clients: they go
    // with the process.
    shared_->Stop();
    // A reload may be stuck in the kernel (a hung mount): the process ends
    // without waiting for it.
    if (reloader_.joinable()) reloader_.detach();
  }

  int Run() {
    StartServiceThreads(shared_);
    while (true) {
      pollfd polled[] = {{signal_fd_.get(), POLLIN, 0},
                         {reload_->done.fd(), POLLIN, 0},
                         {shared_->failed_fd(), POLLIN, 0}};
      if (RetryOnEintr([&] { return poll(polled, std::size(polled), -1); }) <
          0) {
        throw SystemError(errno, "poll");
      }
      if (polled[2].revents != 0) throw std::runtime_error(shared_->Failure());
      if (polled[0].revents != 0) {
        if (int stop = TakeSignals(); stop != 0) return stop;
      }
      if (polled[1].revents != 0) FinishReload();
    }
  }

 private:
  // Returns the stopping signal, or 0 when none came.
  int TakeSignals() {
    signalfd_siginfo info;
    while (true) {
      ssize_t count = RetryOnEintr(
          [&] { return read(signal_fd_.get(), &info, sizeof info); });
      if (count != sizeof info) return 0;
      if (info.ssi_signo != SIGHUP) return static_cast<int>(info.ssi_signo);
      StartReload();
    }
  }

  // A SIGHUP during a reload asks for one more once it ends, since the
  // files may have changed after the running one read them.
  void StartReload() {
    if (reloader_.joinable()) {
      reload_again_ = true;
      return;
    }
    LogLine("reloading on SIGHUP");
    NotifyReloading("reloading; meanwhile " +
                    ServingStatus(*shared_->Current()));
    reload_->error.clear();
    reload_->may_leave_out.clear();
    for (const LeftOut& file : shared_->Current()->left_out) {
      reload_->may_leave_out.push_back(file.path);
    }
    reloader_ = std::thread([reload = reload_] {
      try {
        reload->loaded =
            LoadCallbookFiles(reload->paths, reload->may_leave_out);
      } catch (const std::exception& error) {
        reload->error = error.what();
      }
      reload->done.Signal();
    });
  }

  // A file being rewritten in place (an unpacking archive) reads as a
  // fraction of itself: a reload that would lose more than half of the
  // callsigns is taken for one, unless the operator said that it is meant.
  void FinishReload() {
    reload_->done.Clear();
    reloader_.join();
    std::optional<LoadResult> reloaded = std::move(reload_->loaded);
    reload_->loaded.reset();
    std::shared_ptr<const LoadResult> current = shared_->Current();
    std::string keeping =
        "keeping " + std::to_string(current->callbook.size()) + " callsigns";
    // The status tells of a reload that did not take until the next does.
    std::string status = ServingStatus(*current);
    if (!reloaded) {
      LogLine("reload failed, " + keeping + ": " + reload_->error,
              Priority::kError);
      status += "; the last reload failed: " + reload_->error;
    } else if (!allow_shrink_ &&
               reloaded->callbook.size() * 2 < current->callbook.size()) {
      LogLine("reload refused, " + keeping + ": the files now hold " +
                  std::to_string(reloaded->callbook.size()) +
                  ", less than half (still being written?); --allow-shrink "
                  "takes such a reload",
              Priority::kWarning);
      status += "; the last reload was refused: the files hold " +
                std::to_string(reloaded->callbook.size()) + " callsigns";
    } else {
      current.reset();
      auto fresh = std::make_shared<const LoadResult>(std::move(*reloaded));
      shared_->Replace(fresh);
      LogLoad(*fresh);
      status = ServingStatus(*fresh);
    }
    NotifyReady(status);
    if (reload_again_) {
      reload_again_ = false;
      StartReload();
    }
  }

  bool allow_shrink_;
  std::shared_ptr<Shared> shared_;
  UniqueFd signal_fd_;
  std::shared_ptr<Reload> reload_;
  std::thread reloader_;
  bool reload_again_ = false;
};

}  // namespace

void HoldReloadSignal() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGHUP);
  BlockSignals(signals);
}

void BlockServiceSignals() { BlockSignals(ServiceSignals()); }

int Serve(int listen_fd, std::uint8_t id, const std::vector<std::string>& paths,
          LoadResult loaded, bool allow_shrink) {
  return Service(listen_fd, id, paths, std::move(loaded), allow_shrink).Run();
}

}  // namespace echoback::callbook
