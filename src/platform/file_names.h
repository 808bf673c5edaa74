// The mailbox's file names: which names a run may use, and which entry of a
// directory a name stands for (the entry of exactly that name, else one whose
// name differs only in letter case). Rules over names alone, with no system
// call: the run's directory feeds them its listing. Internal to the file
// layer.
#ifndef ECHOBACK_PLATFORM_FILE_NAMES_H_
#define ECHOBACK_PLATFORM_FILE_NAMES_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace echoback {

// Raises kBadFileName for an empty name, a byte the mailbox's file system
// forbids or a directory part, kDeviceUnavailable for a drive letter.
void CheckName(const std::string& name);

// Whether `a` and `b` are one name but for the letter case of a-z.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// The entry of `names` that `name` stands for: `name` itself when it is
// among them (something of exactly that name exists, of whatever kind);
// otherwise the first in byte order that differs from it only in letter case
// and that `usable` accepts (a listing may hold a directory, or a name gone
// since); empty when there is none. `usable` is asked about those entries
// only, in byte order, until one is accepted.
std::string_view ChooseName(
    const std::vector<std::string>& names, std::string_view name,
    const std::function<bool(const std::string&)>& usable);

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_FILE_NAMES_H_
