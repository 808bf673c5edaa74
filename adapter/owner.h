// Who a lock or a work folder belongs to: a run of the adapter named by its
// process id, the process's start time and the boot it ran in. A process
// id alone is not enough: after a reboot, or once ids wrap, the same id may
// belong to a live process that has nothing to do with the run.
#ifndef ECHOBACK_ADAPTER_OWNER_H_
#define ECHOBACK_ADAPTER_OWNER_H_

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace echoback::adapter {

struct Owner {
  long process = 0;
  unsigned long long start = 0;  // clock ticks after boot, as /proc shows it
  std::string boot;              // the kernel's boot id
};

// This run.
Owner OwnRun();

// True when the run is over: another boot, no such process, a process that
// has ended (a zombie), or a process of that id that started at another
// time.
bool RunIsGone(const Owner& owner);

// Takes the decimal number at the start of `text` off it; false, `text`
// as it was, when none is there or it does not fit.
template <typename Number>
bool TakeNumber(std::string_view& text, Number& number) {
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

// "PID START BOOT", and back; `separator` goes between the three parts.
std::string OwnerText(const Owner& owner, char separator);
std::optional<Owner> ReadOwner(std::string_view text, char separator);

}  // namespace echoback::adapter

#endif  // ECHOBACK_ADAPTER_OWNER_H_
