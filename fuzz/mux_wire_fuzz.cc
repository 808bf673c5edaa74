// The multiplex wire decoders over arbitrary bytes, as a broken resident or
// client may send them: they never fail, and whatever they accept encodes
// back to exactly the bytes it came from (the decoding is strict).
#include <cstdlib>

#include "input_bytes.h"
#include "platform/mux_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace echoback;
  std::string_view frame = fuzz::BytesOf(data, size);
  if (std::optional<MuxRequest> request = DecodeMuxRequest(frame)) {
    if (EncodeMuxRequest(*request) != frame) std::abort();
    if (MuxRequestBodySize(frame.substr(0, kMuxHeaderSize)) !=
        size - kMuxHeaderSize) {
      std::abort();
    }
  }
  if (std::optional<MuxReply> reply = DecodeMuxReply(frame)) {
    if (EncodeMuxReply(*reply) != frame) std::abort();
    if (MuxReplyBodySize(frame.substr(0, kMuxReplyHeaderSize)) !=
        size - kMuxReplyHeaderSize) {
      std::abort();
    }
  }
  return 0;
}
