// The multiplex id that callbookd claims, read from text with the reader of
// the verification program's SAMAPI variable (verify/multiplex_id.h), so that
// both programs arrive at the same id whatever the operator writes.
#ifndef ECHOBACK_CALLBOOK_MUX_ID_H_
#define ECHOBACK_CALLBOOK_MUX_ID_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace echoback::callbook {

// The id that `text` names. nullopt when the number is above zero but its
// nearest whole number is 0 or above 255: the verification program cannot
// reach a resident on such an id, so callbookd refuses it.
std::optional<std::uint8_t> ReadMuxId(std::string_view text);

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_MUX_ID_H_
