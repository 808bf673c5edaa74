// test_resident: a resident callbook for tests. It claims one multiplex id,
// answers the calls that arrive on that id's socket from a table given on its
// command line, logs every call it receives, and misbehaves on request.
//
//   test_resident --dir DIR --id ID --log FILE [--install-ax HEX]
//                 [--misbehave MODE] [--requests-only] [--extra-replies N]
//                 [--refuse-marks | --keep [--refuse-conditions]
//                 [--unnumbered]] [ENTRY]...
//
//   --dir DIR        folder of the socket (what ECHOBACK_MUX_DIR names)
//   --id ID          multiplex id, decimal or 0x-prefixed hexadecimal
//   --log FILE       appends one line per call, written before the answer:
//                      FORM AX BX CX DX BP SI DI FLAGS DS ES R A [CALL]
//                    FORM "plain" or "extended", the registers as received
//                    in four hexadecimal digits, R and A the lengths of the
//                    request block and answer buffer in decimal; a lookup
//                    request adds its callsign in quotes ("W1AW", "" when
//                    empty), or the word malformed when its block is not
//                    04h 00h 00h 00h 00h '?' CALL, 500 blanks, 00h.
//   --install-ax HEX AX answered to the installation check (plain form,
//                    AL = 00h); default ID * 256 + 01h. 00FF or 0001 give a
//                    resident that does not report itself present.
//   --misbehave MODE silent: reads the call and never answers (the
//                    connection stays open); wrong-size: answers with one
//                    answer byte too many; close-early: sends half of its
//                    reply frame and closes; garbage: a reply whose magic is
//                    wrong; trailing-garbage: its answer to each lookup
//                    request is followed by 37 bytes that are no frame;
//                    stale-first: its answer to each lookup request but the
//                    first on a connection comes after its answer to the
//                    lookup before, sent again (a reply of an earlier call
//                    that arrives late).
//   --requests-only  misbehaves only on extended-form calls, so that the
//                    installation check still succeeds.
//   --extra-replies N  sends its answer to each lookup request N more times,
//                    each in a write of its own.
//   --refuse-marks   a resident of the first form, strict as it was: a
//                    request marked "more calls may follow" is malformed
//                    and its connection closed without a reply. Logs the
//                    line "connection" for every connection it accepts.
//   --keep           answers a marked request with the mark "kept open" and
//                    reads the next request on the same connection; logs the
//                    line "connection" for every connection it accepts. A
//                    request on the condition "only when present" that
//                    follows a reply not reporting presence is neither
//                    answered nor logged. Each reply carries the number of
//                    its request on the connection.
//   --unnumbered     with --keep, a resident that keeps connections but does
//                    not number its replies (callbookd before the numbers,
//                    or another program written to the first forms).
//   --refuse-conditions  with --keep, a resident that keeps connections but
//                    does not know the condition, strict as it was: a
//                    request on the condition is malformed and its
//                    connection closed without a reply.
//                    Without --keep or --refuse-marks the resident takes the
//                    mark, answers without it and closes, as a first-form
//                    resident that ignores the byte would.
//   ENTRY            CALL=FIELD or CALL@POS=FIELD. A lookup whose callsign
//                    equals CALL upper-cased is answered with CALL as
//                    written at position POS (1-based, default 1) and FIELD
//                    from position 71 on, over the blanks the caller sent.
//                    FIELD is raw bytes; \xHH gives any byte and \\ a
//                    backslash. An unknown callsign leaves the buffer as
//                    sent. Request 03h writes "TEST RESIDENT READY" at the
//                    start of the buffer.
//
// The socket appears under its final name only once it is listening, so a
// test may start the resident and wait for the file. SIGTERM or SIGINT
// removes the socket and ends the resident.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mux_wire.h"
#include "text/text.h"
#include "verify/callbook_protocol.h"

namespace {

using echoback::MuxReply;
using echoback::MuxRequest;

struct Entry {
  std::string call;
  std::size_t position = 0;  // 0-based
  std::string field;
};

struct Options {
  std::string dir;
  int id = -1;
  std::string log;
  std::optional<std::uint16_t> install_ax;
  std::string misbehave;
  bool requests_only = false;
  bool refuse_marks = false;
  bool keep = false;
  bool refuse_conditions = false;
  bool unnumbered = false;
  int extra_replies = 0;
  std::vector<Entry> table;
};

char socket_path[sizeof(sockaddr_un::sun_path)];

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "test_resident: %s\n", message.c_str());
  std::exit(2);
}

extern "C" void Stop(int) {
  unlink(socket_path);
  _exit(0);
}

std::string Unescape(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '\\') {
      bytes += '\\';
      ++i;
    } else if (i + 3 < text.size() && text[i + 1] == 'x') {
      bytes += static_cast<char>(
          std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16));
      i += 3;
    } else {
      Fail("bad escape in " + std::string(text));
    }
  }
  return bytes;
}

std::string Escape(std::string_view bytes) {
  std::string text;
  for (char c : bytes) {
    if (c > ' ' && c < 127 && c != '\\' && c != '"') {
      text += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
      text += hex;
    }
  }
  return text;
}

Entry ParseEntry(std::string_view argument) {
  std::size_t equals = argument.find('=');
  if (equals == std::string_view::npos)
    Fail("bad entry " + std::string(argument));
  Entry entry;
  entry.call = std::string(argument.substr(0, equals));
  entry.field = Unescape(argument.substr(equals + 1));
  if (std::size_t at = entry.call.find('@'); at != std::string::npos) {
    entry.position = std::stoul(entry.call.substr(at + 1)) - 1;
    entry.call.resize(at);
  }
  return entry;
}

Options ParseOptionsOrThrow(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail("missing value after " + std::string(argument));
      return argv[++i];
    };
    if (argument == "--dir") {
      options.dir = value();
    } else if (argument == "--id") {
      options.id = static_cast<int>(std::stol(value(), nullptr, 0));
    } else if (argument == "--log") {
      options.log = value();
    } else if (argument == "--install-ax") {
      options.install_ax =
          static_cast<std::uint16_t>(std::stoul(value(), nullptr, 16));
    } else if (argument == "--misbehave") {
      options.misbehave = value();
    } else if (argument == "--requests-only") {
      options.requests_only = true;
    } else if (argument == "--refuse-marks") {
      options.refuse_marks = true;
    } else if (argument == "--keep") {
      options.keep = true;
    } else if (argument == "--refuse-conditions") {
      options.refuse_conditions = true;
    } else if (argument == "--unnumbered") {
      options.unnumbered = true;
    } else if (argument == "--extra-replies") {
      options.extra_replies = static_cast<int>(std::stol(value()));
    } else {
      options.table.push_back(ParseEntry(argument));
    }
  }
  const std::string_view kModes[] = {
      "",        "silent",           "wrong-size", "close-early",
      "garbage", "trailing-garbage", "stale-first"};
  if (std::find(std::begin(kModes), std::end(kModes), options.misbehave) ==
      std::end(kModes)) {
    Fail("unknown misbehaviour " + options.misbehave);
  }
  if (options.dir.empty() || options.id < 0 || options.id > 255 ||
      options.log.empty()) {
    Fail(
        "usage: test_resident --dir DIR --id ID --log FILE [options] "
        "[ENTRY]...");
  }
  return options;
}

// A number that does not read (std::stol and friends throw) is a usage
// error like any other.
Options ParseOptions(int argc, char** argv) {
  try {
    return ParseOptionsOrThrow(argc, argv);
  } catch (const std::logic_error&) {
    Fail("a number in the arguments does not read");
  }
}

// The callsign of a lookup request block exactly as echoback builds it.
std::optional<std::string> LookupCallsign(std::string_view block) {
  const std::size_t frame = echoback::LookupRequestBlock("").size();
  if (block.size() < frame) return std::nullopt;
  std::string call(
      block.substr(echoback::kLookupCallsignAt, block.size() - frame));
  if (block != echoback::LookupRequestBlock(call)) return std::nullopt;
  return call;
}

void Overwrite(std::string& buffer, std::size_t position,
               std::string_view bytes) {
  if (position >= buffer.size()) return;
  buffer.replace(position, std::min(bytes.size(), buffer.size() - position),
                 bytes.substr(0, buffer.size() - position));
}

void AppendToLog(const Options& options, const std::string& line) {
  std::FILE* log = std::fopen(options.log.c_str(), "ae");
  if (!log || std::fprintf(log, "%s\n", line.c_str()) < 0 ||
      std::fclose(log) != 0) {
    Fail("cannot write the log " + options.log);
  }
}

// Answers one call and appends its line to the log.
MuxReply Answer(const Options& options, const MuxRequest& request) {
  const echoback::RegisterSet& r = request.registers;
  std::string line = request.extended ? "extended" : "plain";
  for (std::uint16_t value :
       {r.ax, r.bx, r.cx, r.dx, r.bp, r.si, r.di, r.flags, r.ds, r.es}) {
    char hex[6];
    std::snprintf(hex, sizeof hex, " %04X", value);
    line += hex;
  }
  for (std::size_t length :
       {request.request_block.size(), request.answer_buffer.size()}) {
    line += ' ';
    line += std::to_string(length);
  }

  MuxReply reply{r, request.answer_buffer};
  bool request_call = request.extended && (r.ax & 0xFF) == 0x01 &&
                      !request.request_block.empty();
  if (!request.extended && (r.ax & 0xFF) == 0x00) {
    reply.registers.ax = options.install_ax.value_or(
        static_cast<std::uint16_t>(options.id << 8 | 0x01));
  } else if (request_call &&
             request.request_block[0] == echoback::kStatusRequest) {
    Overwrite(reply.answer_buffer, 0, "TEST RESIDENT READY");
  } else if (request_call &&
             request.request_block[0] == echoback::kLookupRequest) {
    std::optional<std::string> call = LookupCallsign(request.request_block);
    line += call ? " \"" + Escape(*call) + "\"" : " malformed";
    for (const Entry& entry : options.table) {
      if (call && echoback::UpperCase(entry.call) == *call) {
        Overwrite(reply.answer_buffer, entry.position, entry.call);
        Overwrite(reply.answer_buffer, echoback::kAnswerFirstName.at,
                  entry.field);
        break;
      }
    }
  }

  AppendToLog(options, line);
  return reply;
}

bool ReadExactly(int fd, std::size_t count, std::string& bytes) {
  std::size_t end = bytes.size() + count;
  std::size_t filled = bytes.size();
  bytes.resize(end);
  while (filled < end) {
    ssize_t got = read(fd, bytes.data() + filled, end - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

void SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return;  // the caller gave up; nothing to tell it
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

int Listen(const Options& options) {
  std::string path = echoback::MuxSocketPath(
      options.dir, static_cast<std::uint8_t>(options.id));
  // Bound under a temporary name and renamed once listening, so that the
  // final name never refuses a connection.
  std::string pending = path + ".new";
  sockaddr_un address;
  if (!echoback::UnixSocketAddress(pending, address)) {
    Fail("socket path too long");
  }
  std::strcpy(socket_path, path.c_str());  // shorter than `pending`
  unlink(pending.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      chmod(pending.c_str(), 0666) != 0 || listen(fd, 64) != 0 ||
      rename(pending.c_str(), path.c_str()) != 0) {
    Fail("cannot listen on " + path + ": " + std::strerror(errno));
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = ParseOptions(argc, argv);
  int listener = Listen(options);
  std::signal(SIGTERM, Stop);
  std::signal(SIGINT, Stop);
  std::vector<int> held;  // connections a silent resident never answers
  for (;;) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      Fail(std::string("accept: ") + std::strerror(errno));
    }
    if (options.keep || options.refuse_marks) {
      AppendToLog(options, "connection");
    }
    bool kept = true;
    bool present = false;      // as the last reply without the condition said
    std::uint16_t number = 0;  // of the last request on the connection
    std::string last_lookup;   // the answer to the last lookup request
    while (kept) {
      kept = false;
      std::string frame;
      std::optional<std::size_t> body;
      std::optional<MuxRequest> request;
      if (ReadExactly(fd, echoback::kMuxHeaderSize, frame) &&
          !(options.refuse_marks && frame[6] != 0) &&
          !(options.refuse_conditions && frame[7] != 0) &&
          (body = echoback::MuxRequestBodySize(frame)) &&
          ReadExactly(fd, *body, frame)) {
        request = echoback::DecodeMuxRequest(frame);
      }
      if (!request) break;
      number = echoback::NextMuxCallNumber(number);
      if (options.keep && request->conditional && !present) {
        kept = request->more_calls;
        continue;
      }
      MuxReply reply = Answer(options, *request);
      if (!request->conditional) {
        present = echoback::ReportsPresent(reply.registers.ax);
      }
      std::string mode = options.requests_only && !request->extended
                             ? std::string()
                             : options.misbehave;
      if (mode == "silent") {
        held.push_back(fd);
        fd = -1;
        break;
      }
      kept = options.keep && request->more_calls;
      reply.kept_open = kept;
      if (options.keep && !options.unnumbered) reply.number = number;
      if (mode == "wrong-size") reply.answer_buffer += ' ';
      std::string answer = echoback::EncodeMuxReply(reply);
      if (mode == "close-early") {
        answer.resize(answer.size() / 2);
        kept = false;
      }
      if (mode == "garbage") answer[0] = 'X';
      bool lookup = request->extended && !request->request_block.empty() &&
                    request->request_block[0] == echoback::kLookupRequest;
      if (lookup && mode == "stale-first") SendAll(fd, last_lookup);
      SendAll(fd, answer);
      if (!lookup) continue;
      if (mode == "trailing-garbage") SendAll(fd, std::string(37, 'Z'));
      for (int i = 0; i < options.extra_replies; ++i) SendAll(fd, answer);
      last_lookup = answer;
    }
    if (fd >= 0) close(fd);
  }
}
