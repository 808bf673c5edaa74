// The multiplex id that callbookd claims. It is read from text exactly as the
// verification program reads its SAMAPI variable, so that both programs
// arrive at the same id whatever the operator writes: "&H" hexadecimal, "&O"
// or "&digit" octal, else a decimal number rounded half to even; a text that
// reads as zero or below means the default id 99h.
#ifndef ECHOBACK_CALLBOOK_MUX_ID_H_
#define ECHOBACK_CALLBOOK_MUX_ID_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace echoback::callbook {

inline constexpr std::uint8_t kDefaultMuxId = 0x99;

// The id that `text` names. nullopt when the number is above zero but its
// nearest whole number is 0 or above 255: the verification program cannot
// reach a resident on such an id, so callbookd refuses it.
std::optional<std::uint8_t> ReadMuxId(std::string_view text);

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_MUX_ID_H_
