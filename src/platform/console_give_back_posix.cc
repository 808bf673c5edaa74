#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>

#include "platform/console_give_back.h"

namespace echoback {

namespace {

// What a signal handler needs to give the terminal back; plain data only.
struct SignalRestore {
  volatile std::sig_atomic_t raw_mode = 0;
  volatile std::sig_atomic_t region_set = 0;
  int tty_fd = -1;
  volatile std::sig_atomic_t out_fd = STDOUT_FILENO;
  termios saved_modes{};
};
SignalRestore signal_restore;

constexpr std::array<int, 4> kFatalSignals = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
std::array<struct sigaction, kFatalSignals.size()> previous_actions;
bool handlers_installed = false;

// Save cursor, full-window scroll region (which homes the cursor), restore
// cursor: the region is given back without moving the cursor.
constexpr char kSignalGiveBack[] = "\0337\033[r\0338";

void GiveBackOnSignal(int signal_number) {
  if (signal_restore.raw_mode) {
    tcsetattr(signal_restore.tty_fd, TCSANOW, &signal_restore.saved_modes);
  }
  if (signal_restore.region_set) {
    [[maybe_unused]] ssize_t written = write(
        signal_restore.out_fd, kSignalGiveBack, sizeof kSignalGiveBack - 1);
  }
  // SA_RESETHAND has put the default action back: end as the signal would.
  raise(signal_number);
}

}  // namespace

void InstallGiveBack() {
  if (handlers_installed) return;
  struct sigaction action {};
  action.sa_handler = GiveBackOnSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    sigaction(kFatalSignals[i], nullptr, &previous_actions[i]);
    if (previous_actions[i].sa_handler == SIG_DFL) {
      sigaction(kFatalSignals[i], &action, nullptr);
    }
  }
  handlers_installed = true;
}

void RemoveGiveBack() {
  if (!handlers_installed) return;
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    sigaction(kFatalSignals[i], &previous_actions[i], nullptr);
  }
  handlers_installed = false;
}

void GiveBackThrough(int fd) { signal_restore.out_fd = fd; }

void GiveBackRegion(bool set) { signal_restore.region_set = set ? 1 : 0; }

// The modes are stored before the flag is raised, so a handler never
// restores modes half written.
void GiveBackModes(int tty_fd, const termios* modes) {
  if (!modes) {
    signal_restore.raw_mode = 0;
    return;
  }
  signal_restore.tty_fd = tty_fd;
  signal_restore.saved_modes = *modes;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  signal_restore.raw_mode = 1;
}

}  // namespace echoback
