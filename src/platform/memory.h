// Free memory: the bytes this process can still allocate, measured once, at
// the first call: the smaller of the system's available memory and the headroom
// under the process's address-space and data-size limits, capped to 32 bits.
#ifndef ECHOBACK_PLATFORM_MEMORY_H_
#define ECHOBACK_PLATFORM_MEMORY_H_

#include <cstdint>

namespace echoback {

std::uint32_t FreeMemory();

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_MEMORY_H_
