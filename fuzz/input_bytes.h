// The fuzzer's input as the bytes of a file or a text. The targets work in
// a scratch directory of tests/support/temp_dir.h, made once and emptied
// between inputs where earlier files would matter: the program's files live
// in the current directory, as on a host.
#ifndef ECHOBACK_FUZZ_INPUT_BYTES_H_
#define ECHOBACK_FUZZ_INPUT_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace echoback::fuzz {

inline std::string_view BytesOf(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace echoback::fuzz

#endif  // ECHOBACK_FUZZ_INPUT_BYTES_H_
