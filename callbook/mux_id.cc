/*
 * Turns the number MultiplexIdFrom reads into a one-byte id, or refuses it.
 */
#include "callbook/mux_id.h"

#include "verify/multiplex_id.h"

namespace echoback::callbook {

std::optional<std::uint8_t> ReadMuxId(std::string_view text) {
  double id = MultiplexIdFrom(text);
  // Must precede the cast: converting a double outside the byte's range is undefined.
  if (id < 1 || id > 255) return std::nullopt;
  return static_cast<std::uint8_t>(id);
}

}  // namespace echoback::callbook
