// The hash of the callbook's tables: FNV-1a, mixed and cut to 32 bits; never
// 0, so that a slot holding it is never taken for an empty one.
#ifndef ECHOBACK_CALLBOOK_CALLBOOK_HASH_H_
#define ECHOBACK_CALLBOOK_CALLBOOK_HASH_H_

#include <cstdint>
#include <string_view>

namespace echoback::callbook {

inline std::uint32_t CallbookHash(std::string_view text) {
  std::uint64_t hash = 14695981039346656037u;
  for (char c : text) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  }
  // FNV's high bits barely depend on the last bytes of a short text: a
  // multiplication spreads every bit into the upper half that is kept.
  hash = (hash ^ hash >> 32) * 0x9E3779B97F4A7C15u;
  std::uint32_t folded = static_cast<std::uint32_t>(hash >> 32);
  return folded == 0 ? 1 : folded;
}

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_CALLBOOK_HASH_H_
