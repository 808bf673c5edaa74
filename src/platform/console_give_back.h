// The terminal given back when a fatal signal (SIGHUP, SIGINT, SIGQUIT,
// SIGTERM) ends the run while the console has changed it: its modes while
// the cursor report is read, and the scroll region. The signal then ends the
// run as it would have. Internal to src/platform/.
#ifndef ECHOBACK_PLATFORM_CONSOLE_GIVE_BACK_H_
#define ECHOBACK_PLATFORM_CONSOLE_GIVE_BACK_H_

#include <termios.h>

namespace echoback {

// Installs the handlers, only over default actions, so a handler of the
// host's choosing or an ignored signal stays as it is. Once until removed.
void InstallGiveBack();
// Puts back the actions found; the terminal is the console's no longer.
void RemoveGiveBack();

// What the handlers give back, kept up to date by the console: the
// descriptor it writes, whether a scroll region is set, and the modes of
// `tty_fd` to restore while they are changed (`modes` null when they are
// not).
void GiveBackThrough(int fd);
void GiveBackRegion(bool set);
void GiveBackModes(int tty_fd, const termios* modes);

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_CONSOLE_GIVE_BACK_H_
