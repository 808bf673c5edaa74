// A scratch directory for the fuzz targets: created once, made the current
// directory, and emptied between inputs, so that every input meets the same
// files. The program's files live in the current directory, as on a host.
#ifndef ECHOBACK_FUZZ_SCRATCH_H_
#define ECHOBACK_FUZZ_SCRATCH_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace echoback::fuzz {

// Creates the directory (under TMPDIR, else /dev/shm or /tmp) and enters
// it. Aborts when that is impossible: a target cannot run without it.
void EnterScratchDirectory();

// Removes every file of the scratch directory.
void EmptyScratchDirectory();

// Writes `bytes` to the file `name` of the scratch directory; aborts on
// failure.
void WriteScratchFile(const std::string& name, std::string_view bytes);

inline std::string_view BytesOf(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace echoback::fuzz

#endif  // ECHOBACK_FUZZ_SCRATCH_H_
