// The wire format between CallInterrupt and a resident program that has
// claimed a multiplex id, where that resident's socket lives, and the rules
// of a session on one connection, which both sides keep (docs/multiplex.md
// tells them to whoever writes a resident). All numbers are little-endian.
//
// The session rules:
// - One call is one request frame and one reply frame. Requests may go out
//   together; the resident answers them in turn, in their order.
// - The mark "more calls may follow" (request byte `more`): a resident that
//   knows it answers with the mark "kept open" and reads the next request
//   on the connection, and may close it whenever no request is in hand. A
//   reply without the mark means the resident closes, and the caller closes
//   too; an unmarked request gets such a reply.
// - The condition "only when present" (request byte `cond`): the resident
//   answers such a request only when its reply to the last request on the
//   connection without the condition reported it present (ReportsPresent,
//   verify/callbook_protocol.h), and otherwise sends no reply for it, and
//   closes when it was unmarked. The caller sends requests on the condition
//   behind the request they depend on and applies the same rule to its
//   reply, so it knows which replies come.
// - Numbered replies: each reply carries the number of the request it
//   answers among the request frames received on its connection, every
//   frame counting, one without a reply too (NextMuxCallNumber). The caller
//   counts alike, and takes a reply only with the number of the call it
//   awaits, or 0.
// - A broken session: anything but the awaited replies (bytes waiting on a
//   kept connection before a call; in the place of a reply, bytes that are
//   no reply frame, a reply of another answer length or of another number).
//   The caller drops the connection; the call goes again on a new one,
//   unless that connection was made for it.
// - The kinds of resident, newest first. One that keeps connections, knows
//   the condition and numbers its replies. One that leaves the number 0: its
//   connection lasts one platform call, since a late frame of it could not
//   be told from a later call's. One that keeps connections but closes
//   without a reply on the condition: the request goes again without it on
//   a new connection, and from then on waits for the reply it depends on.
//   The first form, one call a connection: it answers a marked request
//   without the mark, or closes on it without a reply, and is then asked
//   again without the mark and never sent it again. A socket that is not
//   there is no resident for the rest of the run.
//
// Request frame:
//   "MX2F"  4 bytes magic
//   1       version (1)
//   form    1 byte: 0 plain, 1 extended
//   more    1 byte: 1 more calls may follow on this connection, else 0
//   cond    1 byte: 1 only when present, else 0
//   regs    20 bytes: AX BX CX DX BP SI DI FLAGS DS ES, 16 bits each
//   R       32 bits: length of the request block (the bytes at DS:SI)
//   A       32 bits: length of the answer buffer (the bytes at ES:DI)
//   R bytes of request block, then A bytes of answer buffer
// Reply frame:
//   "MX2F", version 1
//   kept    1 byte: 1 the connection stays open for the next request, else 0
//   number  16 bits: the request answered, counted on its connection from 1
//           (NextMuxCallNumber); 0 from a resident that does not number
//   regs    20 bytes, the registers as the interrupt left them
//   A       32 bits, equal to the request's A
//   A bytes of the answer buffer as the resident left it
#ifndef ECHOBACK_PLATFORM_MUX_WIRE_H_
#define ECHOBACK_PLATFORM_MUX_WIRE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/interrupt.h"

struct sockaddr_un;

namespace echoback {

inline constexpr std::size_t kMuxHeaderSize = 36;  // up to and including A
inline constexpr std::size_t kMuxReplyHeaderSize = 32;
inline constexpr std::uint32_t kMuxMaxBlock = 65536;

// The environment variable that sets where the sockets live, and the folder
// used without it.
inline constexpr const char* kMuxDirVariable = "ECHOBACK_MUX_DIR";
inline constexpr const char* kMuxDefaultDir = "/run/echoback";

// The folder of the sockets: kMuxDirVariable's value, kMuxDefaultDir when
// it is unset or empty.
std::string MuxSocketFolder();

struct MuxRequest {
  bool extended = false;
  bool more_calls = false;
  bool conditional = false;  // only when present
  RegisterSet registers;
  std::string request_block;
  std::string answer_buffer;
};

struct MuxReply {
  RegisterSet registers;
  std::string answer_buffer;
  bool kept_open = false;
  std::uint16_t number = 0;  // 0: not numbered
};

// The number of the request that follows request `number` on a connection,
// the first being NextMuxCallNumber(0) = 1. After 65535 comes 1 again: 0
// stays the mark of a reply that is not numbered.
constexpr std::uint16_t NextMuxCallNumber(std::uint16_t number) {
  return number == 0xFFFF ? 1 : static_cast<std::uint16_t>(number + 1);
}

std::string EncodeMuxRequest(const MuxRequest& request);
std::string EncodeMuxReply(const MuxReply& reply);

// Lengths of the two blocks announced by a request header of exactly
// kMuxHeaderSize bytes, added up; nullopt for a header that is not one (wrong
// size, magic or version, a form or mark other than 0 or 1, a length above
// kMuxMaxBlock).
std::optional<std::size_t> MuxRequestBodySize(std::string_view header);
// Decodes a whole request frame; nullopt when its header is not one or its
// length is not exactly the header's and the two blocks'.
std::optional<MuxRequest> DecodeMuxRequest(std::string_view frame);
// Answer length announced by a reply header of exactly kMuxReplyHeaderSize
// bytes; nullopt when it is not one (as for a request header).
std::optional<std::size_t> MuxReplyBodySize(std::string_view header);
// Decodes a whole reply frame; nullopt when it is malformed or not exactly
// as long as its header says.
std::optional<MuxReply> DecodeMuxReply(std::string_view frame);

// The socket of multiplex id `id` in folder `dir`: dir + "/mux-XX.sock",
// XX the id in two lower-case hexadecimal digits.
std::string MuxSocketPath(std::string_view dir, std::uint8_t id);

// A folder on the path of a socket folder that another user could change,
// so that the socket's name could come to name another socket, and why.
struct MuxFolderFault {
  enum class Kind {
    kUnexamined,      // lstat() failed with `error`
    kLink,            // a symbolic link
    kNotAFolder,      // another kind of file
    kForeignOwner,    // belongs to neither root nor this process's user
    kOthersMayWrite,  // its group or others may write it
  };
  Kind kind = Kind::kUnexamined;
  std::string path;            // the folder at fault
  bool socket_folder = false;  // it is the socket folder, not one above it
  int error = 0;
  std::uint32_t owner = 0;
  std::uint32_t mode = 0;  // the permission bits, sticky bit included
};

// The first fault on the path of the socket folder `folder`, from the top
// down; nullopt when there is none. Every folder on the path must be a
// folder, not a symbolic link, that belongs to root or to the effective
// user; only its owner may write the socket folder, and others may write a
// folder above it only when it has the sticky bit, so that they cannot
// rename or remove what is not theirs. A relative `folder` is taken from
// the current directory, whose path is checked likewise.
std::optional<MuxFolderFault> FindMuxFolderFault(std::string_view folder);

// Fills `address` for the Unix-domain socket at `path`; false when the path
// does not fit, since a cut path would name another socket.
bool UnixSocketAddress(std::string_view path, sockaddr_un& address);

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_MUX_WIRE_H_
