#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string_view>

#include "platform/memory.h"
#include "platform/overrides.h"
#include "platform/posix_fd.h"

namespace echoback {

namespace {

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

// A small /proc file, read until the lines of `keys` are in or the file
// ends: the kernel hands the whole of such a file to the first read, so one
// read mostly does; the lines wanted all lie in its first kilobyte. Empty
// when the file cannot be read.
class ProcFile {
 public:
  ProcFile(const char* path, std::initializer_list<std::string_view> keys) {
    UniqueFd fd = OpenFd(path, O_RDONLY);
    if (!fd.valid()) return;
    while (size_ < bytes_.size() && !HasLines(keys)) {
      ssize_t n = RetryOnEintr([&] {
        return read(fd.get(), bytes_.data() + size_, bytes_.size() - size_);
      });
      if (n <= 0) break;
      size_ += static_cast<std::size_t>(n);
    }
  }

  // The figure of a "Key:   value kB" line, in bytes; `fallback` when the
  // key is missing.
  std::uint64_t Figure(std::string_view key, std::uint64_t fallback) const {
    std::string_view line = Line(key);
    if (line.empty()) return fallback;
    line.remove_prefix(key.size());
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    std::uint64_t kib = 0;
    std::from_chars(line.data(), line.data() + line.size(), kib);
    return kib * 1024;
  }

 private:
  // The whole line that starts with `key`, its newline included; empty
  // while that line is not yet complete.
  std::string_view Line(std::string_view key) const {
    std::string_view text(bytes_.data(), size_);
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string_view::npos) return {};
      if (text.substr(at, key.size()) == key) {
        return text.substr(at, end + 1 - at);
      }
      at = end + 1;
    }
    return {};
  }

  bool HasLines(std::initializer_list<std::string_view> keys) const {
    return std::all_of(keys.begin(), keys.end(), [this](std::string_view key) {
      return !Line(key).empty();
    });
  }

  std::array<char, 1024> bytes_;
  std::size_t size_ = 0;
};

std::uint64_t Limit(int resource) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return kUnlimited;
  }
  return limit.rlim_cur;
}

// What is left under a resource limit, given the amount already in use.
std::uint64_t Headroom(std::uint64_t limit, std::uint64_t used) {
  if (limit == kUnlimited) return kUnlimited;
  return limit > used ? limit - used : 0;
}

std::uint32_t Measure() {
  std::uint64_t free = ProcFile("/proc/meminfo", {"MemAvailable:"})
                           .Figure("MemAvailable:", kUnlimited);
  std::uint64_t address_space = Limit(RLIMIT_AS);
  std::uint64_t data = Limit(RLIMIT_DATA);
  // The process's own sizes count only under a limit.
  if (address_space != kUnlimited || data != kUnlimited) {
    ProcFile status("/proc/self/status", {"VmSize:", "VmData:"});
    free = std::min(free, Headroom(address_space, status.Figure("VmSize:", 0)));
    free = std::min(free, Headroom(data, status.Figure("VmData:", 0)));
  }
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(free, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::uint32_t FreeMemory() {
  if (TestOverrides().free_memory) return *TestOverrides().free_memory;
  // Once per run: the status lines and the memory check show one figure.
  static const std::uint32_t measured = Measure();
  return measured;
}

}  // namespace echoback
