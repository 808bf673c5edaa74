// Values that tests fix in place of the machine's own. Empty means "ask the
// system"; tests set a field and clear it again when they are done.
#ifndef ECHOBACK_PLATFORM_OVERRIDES_H_
#define ECHOBACK_PLATFORM_OVERRIDES_H_

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/clock.h"
#include "platform/screen.h"

namespace echoback {

struct PlatformOverrides {
  std::optional<LocalTime> clock;
  std::optional<std::uint32_t> free_memory;
  std::optional<CursorPosition> start_cursor;
  // When set, the console keeps only its model and writes nothing out.
  bool console_detached = false;
  // How long a run waits for the run lock.
  std::optional<std::chrono::milliseconds> run_lock_wait;
};

PlatformOverrides& TestOverrides();

// The console's screen model, for tests to read what a run showed.
const Screen& ConsoleScreen();

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_OVERRIDES_H_
