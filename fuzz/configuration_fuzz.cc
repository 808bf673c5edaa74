// The configuration reader over an arbitrary "ECHOBACK.CFG": the sign it
// finds is at most 60 characters, upper case and trimmed, and the only
// failure it may raise is a line longer than a text (5).
#include <cstdlib>

#include "platform/files.h"
#include "run/configuration.h"
#include "scratch.h"
#include "text/run_failure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace echoback;
  fuzz::EnterScratchDirectory();
  fuzz::WriteScratchFile("ECHOBACK.CFG", fuzz::BytesOf(data, size));
  RunState state;
  try {
    ReadConfiguration(state);
  } catch (const RunFailure& failure) {
    if (failure.number() != kIllegalFunctionCall) std::abort();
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
