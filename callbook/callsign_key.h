// A callsign packed into a 64-bit key, for the callbook's sorted table.
// Callsigns of up to 12 bytes drawn from the digits, the upper-case letters,
// '/' and '-' (every callsign of the licence files, and the portable and SSID
// forms) pack; keys of shorter callsigns come first, and within a length the
// order is that of the bytes, so that the callsigns of one length and prefix
// lie close together and their gaps are small.
#ifndef ECHOBACK_CALLBOOK_CALLSIGN_KEY_H_
#define ECHOBACK_CALLBOOK_CALLSIGN_KEY_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace echoback::callbook {

// The key of `callsign`; nullopt when it is empty, longer than 12 bytes or
// holds another byte (a lower-case letter among them).
std::optional<std::uint64_t> PackCallsign(std::string_view callsign);

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_CALLSIGN_KEY_H_
