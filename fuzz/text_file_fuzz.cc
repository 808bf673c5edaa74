// The line reader over arbitrary file bytes: every line it returns is a
// text without a line-ending CR, the end-of-data test and the reads agree,
// and only a line longer than a text may fail (5).
#include <cstdlib>

#include "input_bytes.h"
#include "platform/files.h"
#include "tests/support/failure_matchers.h"
#include "tests/support/temp_dir.h"
#include "text/run_failure.h"
#include "text/text_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace echoback;
  static const echoback::testing::ScopedTempDir scratch(
      echoback::testing::Place::kMemory);
  echoback::testing::WriteBytes("INPUT", fuzz::BytesOf(data, size));
  Channel channel = OpenFile("INPUT", FileMode::kInput);
  std::size_t lines = 0;
  bool read_to_end = false;
  int failure = echoback::testing::FailureNumberOf([&] {
    while (!AtEndOfData(channel)) {
      Text line = ReadLine(channel);
      if (line.size() > kMaxTextLength) std::abort();
      // A CR inside a line can only follow an LF that stays in the text.
      for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\r' && (i == 0 || line[i - 1] != '\n')) std::abort();
        if (line[i] == '\0' || line[i] == 26) std::abort();
      }
      // Every line consumes at least one byte.
      if (++lines > size) std::abort();
    }
    read_to_end = true;
    ReadLine(channel);
  });
  // A read past the end must fail.
  if (failure != (read_to_end ? kInputPastEnd : kIllegalFunctionCall)) {
    std::abort();
  }
  CloseAllFiles();
  return 0;
}
