// Runs the real callbookd binary and talks to it over its real socket, as
// the verification program does: for the end-to-end tests and the
// benchmark. Every wait is bounded, and polls rather than sleeping a fixed
// time.
#ifndef ECHOBACK_TESTS_SUPPORT_CALLBOOKD_HARNESS_H_
#define ECHOBACK_TESTS_SUPPORT_CALLBOOKD_HARNESS_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mux_wire.h"

namespace echoback::callbook {

inline constexpr std::chrono::seconds kHarnessWait{30};

// The installation check and the lookup request exactly as the
// verification program sends them.
MuxRequest InstallationCheck(std::uint8_t id);
MuxRequest LookupRequest(std::uint8_t id, std::string_view callsign);

// A connected client socket on `path`, whose sends and receives give up
// after kHarnessWait; -1 when the connection fails.
int ConnectClient(const std::string& path);
// One exchange on the socket `path`; nullopt when the connection fails, the
// reply is malformed or does not come within kHarnessWait.
std::optional<MuxReply> Exchange(const std::string& path,
                                 const MuxRequest& request);

// What the verification program reads from a lookup answer
// (FirstNameFromAnswer): the first-name field when it holds `callsign`.
std::optional<std::string> FoundFirstName(const MuxReply& reply,
                                          std::string_view callsign);

// The standard error written so far to `log_path`.
std::string ReadLog(const std::string& log_path);
// Waits until `log_path` holds `text`; false after kHarnessWait.
bool WaitForLog(const std::string& log_path, std::string_view text);

}  // namespace echoback::callbook

#endif  // ECHOBACK_TESTS_SUPPORT_CALLBOOKD_HARNESS_H_
