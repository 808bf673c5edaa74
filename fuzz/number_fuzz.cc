// The SAMAPI number reading over arbitrary text: it never fails, and the
// multiplex id it gives is always one byte, and the default for every text
// that reads as zero or less; an id callbookd claims is the one echoback
// asks.
#include <cmath>
#include <cstdlib>
#include <optional>

#include "input_bytes.h"
#include "text/number.h"
#include "verify/callbook_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace echoback;
  std::string_view text = fuzz::BytesOf(data, size);
  double number = ReadNumber(text);
  int id = MultiplexIdForLookup(text);
  if (id < 0 || id > 255) std::abort();
  if (!(number > 0) && id != kDefaultMultiplexId) std::abort();
  if (number >= 0.5 && number < 255.5 && id != std::nearbyint(number)) {
    std::abort();
  }
  // callbookd claims only an id that echoback, given the same text, asks.
  std::optional<std::uint8_t> claimed = MultiplexIdToClaim(text);
  if (claimed && (*claimed != id || !IsWholeNumber(text))) std::abort();
  return 0;
}
