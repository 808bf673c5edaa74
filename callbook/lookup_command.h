// callbookd --lookup CALLSIGN: asks the callbook that echoback would ask,
// as echoback asks it, whether it knows a callsign, and prints the record.
// The id is --id's, else SAMAPI's as echoback reads it; the socket is that
// id's in ECHOBACK_MUX_DIR, asked only when no other user could change its
// folder, and heard only from a listener of root or this user, within
// echoback's time.
#ifndef ECHOBACK_CALLBOOK_LOOKUP_COMMAND_H_
#define ECHOBACK_CALLBOOK_LOOKUP_COMMAND_H_

#include <cstdint>
#include <optional>
#include <string>

namespace echoback::callbook {

// Exit statuses of a lookup.
inline constexpr int kKnown = 0;
inline constexpr int kNotKnown = 1;
inline constexpr int kNoCallbook = 2;

// Looks `callsign` up, `id` being --id's value if given. Known: prints the
// record's fields on standard output as one line, tab-separated: callsign,
// first name, middle initial, last name, city, state (control bytes shown
// as blanks). Not known, or no callbook: says so on standard error.
int LookUp(const std::string& callsign, std::optional<std::uint8_t> id);

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_LOOKUP_COMMAND_H_
