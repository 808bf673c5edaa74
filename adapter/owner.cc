/*
 * Names the current run by process id, start time and boot, writes that name as text and reads it
 * back, and decides from it whether the run it names is over.
 */
#include "adapter/owner.h"

#include "adapter/process.h"

namespace echoback::adapter {

namespace {

bool IsBootId(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

// The start time does not change while the process runs: /proc is read
// once per process (a forked child is a process of its own).
Owner OwnRun() {
  static Owner own;
  long process = OwnProcessId();
  // An id of 0 marks the first call. A forked child inherits the filled value, but its id differs,
  // so it is read anew.
  if (own.process != process) {
    std::optional<ProcessState> state = StateOfProcess(process);
    own = {process, state ? state->start : 0, BootId()};
  }
  return own;
}

bool RunIsGone(const Owner& owner) {
  // Ids and start times compare only within one boot, so this comes first.
  if (owner.boot != BootId()) return true;
  std::optional<ProcessState> state = StateOfProcess(owner.process);
  // Without a state to compare, an existing process of that id counts as the run still going.
  if (!state) return !ProcessExists(owner.process);
  return !state->running || state->start != owner.start;
}

std::string OwnerText(const Owner& owner, char separator) {
  return std::to_string(owner.process) + separator +
         std::to_string(owner.start) + separator + owner.boot;
}

std::optional<Owner> ReadOwner(std::string_view text, char separator) {
  Owner owner;
  if (!TakeNumber(text, owner.process) || !text.starts_with(separator)) {
    return std::nullopt;
  }
  text.remove_prefix(1);
  if (!TakeNumber(text, owner.start) || !text.starts_with(separator)) {
    return std::nullopt;
  }
  text.remove_prefix(1);
  // The boot is all that remains, so its own hyphens do not matter even when the separator is one;
  // a trailing line feed is refused.
  if (!IsBootId(text)) return std::nullopt;
  owner.boot = text;
  return owner;
}

}  // namespace echoback::adapter
