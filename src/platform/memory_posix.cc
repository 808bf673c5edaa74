#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/memory.h"
#include "platform/overrides.h"

namespace echoback {

namespace {

// Reads one "Key: value kB" figure from a /proc file, in bytes; `fallback`
// when the file or the key is missing.
std::uint64_t ProcFigure(const char* path, const char* key,
                         std::uint64_t fallback) {
  std::FILE* file = std::fopen(path, "re");
  if (!file) return fallback;
  char line[256];
  std::uint64_t bytes = fallback;
  std::size_t key_length = std::strlen(key);
  while (std::fgets(line, sizeof line, file)) {
    if (std::strncmp(line, key, key_length) == 0) {
      bytes = std::strtoull(line + key_length, nullptr, 10) * 1024;
      break;
    }
  }
  std::fclose(file);
  return bytes;
}

// What is left under a resource limit, given the amount already in use.
std::uint64_t Headroom(int resource, std::uint64_t used) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

}  // namespace

std::uint32_t FreeMemory() {
  if (TestOverrides().free_memory) return *TestOverrides().free_memory;
  std::uint64_t free =
      ProcFigure("/proc/meminfo",
                 "MemAvailable:", std::numeric_limits<std::uint64_t>::max());
  free = std::min(
      free, Headroom(RLIMIT_AS, ProcFigure("/proc/self/status", "VmSize:", 0)));
  free = std::min(free, Headroom(RLIMIT_DATA, ProcFigure("/proc/self/status",
                                                         "VmData:", 0)));
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(free, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace echoback
