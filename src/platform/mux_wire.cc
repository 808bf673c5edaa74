/*
 * Turns requests and replies into byte strings and back, and works out the folder, path and
 * address of a resident's socket. The encoders append the fields in wire order, so the order of
 * their statements is the layout. The decoders hand the header to the matching body-size function,
 * which checks the preamble and the lengths, and read fields only once the frame has exactly the
 * announced size. A receiver that has just the header can call the body-size functions by
 * themselves, as MuxReplyReader does.
 */
#include "platform/mux_wire.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace echoback {

namespace {

constexpr std::string_view kMagic = "MX2F";
constexpr char kVersion = 1;
constexpr std::size_t kRegistersOffset = 8;
constexpr std::size_t kRegistersSize = 20;
// Comes to 28 in both frames. A request has two lengths here, at 28 and 32, and so ends its header
// at 36 (kMuxHeaderSize); a reply has one and ends at 32 (kMuxReplyHeaderSize).
constexpr std::size_t kLengthsOffset = kRegistersOffset + kRegistersSize;

void Put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

void Put32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out += static_cast<char>((value >> shift) & 0xFF);
  }
}

// Reads a little-endian number of up to 4 bytes, starting from its highest byte: 34 12 gives 0x12,
// then 0x1234. The cast to unsigned char keeps a byte such as 0x99 from being sign-extended over
// the others. The range is not checked, so the caller must know that `offset + width` lies within
// `bytes`.
std::uint32_t Get(std::string_view bytes, std::size_t offset,
                  std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;) {
    value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
  }
  return value;
}

// The order of the registers on the wire, shared by writing and reading. Reordering it changes
// both alike, so a round trip would still succeed while peers misread the frame. Ten fields of 2
// bytes fill kRegistersSize.
std::array<std::uint16_t RegisterSet::*, 10> RegisterFields() {
  return {&RegisterSet::ax, &RegisterSet::bx,    &RegisterSet::cx,
          &RegisterSet::dx, &RegisterSet::bp,    &RegisterSet::si,
          &RegisterSet::di, &RegisterSet::flags, &RegisterSet::ds,
          &RegisterSet::es};
}

void PutRegisters(std::string& out, const RegisterSet& registers) {
  for (auto field : RegisterFields()) Put16(out, registers.*field);
}

RegisterSet GetRegisters(std::string_view frame) {
  RegisterSet registers;
  std::size_t offset = kRegistersOffset;
  for (auto field : RegisterFields()) {
    registers.*field = static_cast<std::uint16_t>(Get(frame, offset, 2));
    offset += 2;
  }
  return registers;
}

// Where the request's marks and the reply's mark and number stand: each in
// bytes that the first form of the frames reserved, so that an old peer sees
// zeros there from an old sender.
constexpr std::size_t kRequestMarkAt = 6;
constexpr std::size_t kRequestConditionAt = 7;
constexpr std::size_t kReplyMarkAt = 5;
constexpr std::size_t kReplyNumberAt = 6;

bool ZeroOrOne(char byte) { return byte == 0 || byte == 1; }

// Both frames open with the magic and the version; the request then has its
// form byte and its two marks, the reply its mark (and its number, any
// value). A mark byte is 0 or 1, so that a later version cannot be misread.
bool PreambleValid(std::string_view header, bool request) {
  // Indexes up to byte 7 without a check, so a caller must have established the header's size
  // first, as both body-size functions do.
  if (header.substr(0, 4) != kMagic || header[4] != kVersion) return false;
  if (request) {
    return ZeroOrOne(header[5]) && ZeroOrOne(header[kRequestMarkAt]) &&
           ZeroOrOne(header[kRequestConditionAt]);
  }
  return ZeroOrOne(header[kReplyMarkAt]);
}

}  // namespace

std::string EncodeMuxRequest(const MuxRequest& request) {
  std::string frame(kMagic);
  frame += kVersion;
  frame += static_cast<char>(request.extended ? 1 : 0);
  frame += static_cast<char>(request.more_calls ? 1 : 0);
  frame += static_cast<char>(request.conditional ? 1 : 0);
  PutRegisters(frame, request.registers);
  Put32(frame, static_cast<std::uint32_t>(request.request_block.size()));
  Put32(frame, static_cast<std::uint32_t>(request.answer_buffer.size()));
  frame += request.request_block;
  frame += request.answer_buffer;
  return frame;
}

std::string EncodeMuxReply(const MuxReply& reply) {
  std::string frame(kMagic);
  frame += kVersion;
  frame += static_cast<char>(reply.kept_open ? 1 : 0);
  // Lands in bytes 6 and 7, where kReplyNumberAt looks for it: 4 of magic, 1 of version and the
  // mark come before.
  Put16(frame, reply.number);
  PutRegisters(frame, reply.registers);
  Put32(frame, static_cast<std::uint32_t>(reply.answer_buffer.size()));
  frame += reply.answer_buffer;
  return frame;
}

std::optional<std::size_t> MuxRequestBodySize(std::string_view header) {
  if (header.size() != kMuxHeaderSize || !PreambleValid(header, true)) {
    return std::nullopt;
  }
  std::uint32_t request_length = Get(header, kLengthsOffset, 4);
  std::uint32_t answer_length = Get(header, kLengthsOffset + 4, 4);
  // Each length is held to the limit before they are added, so a header can announce at most
  // 131072 bytes of body.
  if (request_length > kMuxMaxBlock || answer_length > kMuxMaxBlock) {
    return std::nullopt;
  }
  return std::size_t{request_length} + answer_length;
}

std::optional<MuxRequest> DecodeMuxRequest(std::string_view frame) {
  if (frame.size() < kMuxHeaderSize) return std::nullopt;
  std::optional<std::size_t> body =
      MuxRequestBodySize(frame.substr(0, kMuxHeaderSize));
  // From here on the offsets below lie within the frame. With a request block of 8 bytes, it takes
  // bytes 36 to 43 and the answer buffer everything from 44 to the end.
  if (!body || frame.size() != kMuxHeaderSize + *body) return std::nullopt;
  MuxRequest request;
  request.extended = frame[5] == 1;
  request.more_calls = frame[kRequestMarkAt] == 1;
  request.conditional = frame[kRequestConditionAt] == 1;
  request.registers = GetRegisters(frame);
  std::size_t request_length = Get(frame, kLengthsOffset, 4);
  request.request_block =
      std::string(frame.substr(kMuxHeaderSize, request_length));
  request.answer_buffer =
      std::string(frame.substr(kMuxHeaderSize + request_length));
  return request;
}

std::optional<std::size_t> MuxReplyBodySize(std::string_view header) {
  if (header.size() != kMuxReplyHeaderSize || !PreambleValid(header, false)) {
    return std::nullopt;
  }
  std::uint32_t answer_length = Get(header, kLengthsOffset, 4);
  if (answer_length > kMuxMaxBlock) return std::nullopt;
  return answer_length;
}

std::optional<MuxReply> DecodeMuxReply(std::string_view frame) {
  if (frame.size() < kMuxReplyHeaderSize) return std::nullopt;
  std::optional<std::size_t> body =
      MuxReplyBodySize(frame.substr(0, kMuxReplyHeaderSize));
  if (!body || frame.size() != kMuxReplyHeaderSize + *body) {
    return std::nullopt;
  }
  MuxReply reply;
  reply.kept_open = frame[kReplyMarkAt] == 1;
  reply.number = static_cast<std::uint16_t>(Get(frame, kReplyNumberAt, 2));
  reply.registers = GetRegisters(frame);
  reply.answer_buffer = std::string(frame.substr(kMuxReplyHeaderSize));
  return reply;
}

std::string MuxSocketFolder() {
  const char* dir = std::getenv(kMuxDirVariable);
  // The value is copied at once, since a later change of the environment may invalidate the
  // pointer from getenv().
  return dir && *dir ? std::string(dir) : std::string(kMuxDefaultDir);
}

std::string MuxSocketPath(std::string_view dir, std::uint8_t id) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string path(dir);
  path += "/mux-";
  // Both digits are written even for a small id: 0x0A gives "0a".
  path += kDigits[id >> 4];
  path += kDigits[id & 0x0F];
  path += ".sock";
  return path;
}

bool UnixSocketAddress(std::string_view path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  // One byte must remain for the terminating zero, which the clearing above has already put there.
  // On failure `address` holds the family and an empty path.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

}  // namespace echoback
