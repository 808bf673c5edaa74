// The configuration reader over an arbitrary "ECHOBACK.CFG": the sign it
// finds is at most 60 characters, upper case and trimmed, and the only
// failure it may raise is a line longer than a text (5).
#include <cstdlib>

#include "input_bytes.h"
#include "platform/files.h"
#include "run/configuration.h"
#include "tests/support/failure_matchers.h"
#include "tests/support/temp_dir.h"
#include "text/run_failure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace echoback;
  static const echoback::testing::ScopedTempDir scratch(
      echoback::testing::Place::kMemory);
  echoback::testing::WriteBytes("ECHOBACK.CFG", fuzz::BytesOf(data, size));
  RunState state;
  if (int failure = echoback::testing::FailureNumberOf(
          [&] { ReadConfiguration(state); })) {
    if (failure != kIllegalFunctionCall) std::abort();
    CloseAllFiles();
    return 0;
  }
  const Text& sign = state.BoardSign;
  if (sign.size() > 60 || state.ConfigFile != "ECHOBACK.CFG") std::abort();
  if (!sign.empty() && (sign.front() == ' ' || sign.back() == ' ')) {
    std::abort();
  }
  for (char c : sign) {
    if (c >= 'a' && c <= 'z') std::abort();
  }
  return 0;
}
