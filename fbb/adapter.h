// echoback-fbb REQUEST-FILE: the host's server for verification requests.
// The host runs it with the path of a temporary file holding one request
// and waits. The adapter reads the host's configuration, translates the
// request, has the responder core answer it, appends the reply and the run
// report to the host's import file, and removes the temporary file. A
// request it cannot answer is held, the sysop told (Hold).
#ifndef ECHOBACK_FBB_ADAPTER_H_
#define ECHOBACK_FBB_ADAPTER_H_

namespace echoback::fbb {

// Exit statuses: the host treats all of them alike, but an operator who
// runs the adapter by hand on a held request can tell them apart.
inline constexpr int kAnswered = 0;
inline constexpr int kHeld = 1;
inline constexpr int kUsage = 2;

int RunAdapter(int argc, const char* const* argv);

}  // namespace echoback::fbb

#endif  // ECHOBACK_FBB_ADAPTER_H_
