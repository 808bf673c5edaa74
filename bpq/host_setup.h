// What the adapter takes from the host's linmail.cfg: the board's call,
// the sysop's, and the forwarding entry whose TOCalls lists ECHO, with its
// connect script. The file is in libconfig's syntax and is read with
// libconfig, as the host reads it.
#ifndef ECHOBACK_BPQ_HOST_SETUP_H_
#define ECHOBACK_BPQ_HOST_SETUP_H_

#include <string>
#include <string_view>
#include <vector>

#include "bpq/connect_script.h"

namespace echoback::bpq {

inline constexpr std::string_view kServiceCall = "ECHO";

struct HostSetup {
  // main.BBSName up to its first dot, at most 6 characters: it signs the
  // replies and is the last board of every path.
  std::string board;
  // main.SYSOPCall, or the board when it is empty: the run reports and the
  // notices of held requests go there.
  std::string sysop;
  std::string partner;  // the forwarding entry's call
  // The partner's call, its TOCalls (ECHO among them) and its ATCalls: a
  // message to one of them, or at one, is queued for the partner.
  std::vector<std::string> partner_calls;
  ConnectScript script;
};

// The setup in `text`, the bytes of linmail.cfg. Raises a SetupError
// that says why when the text is not libconfig's syntax or lacks the main
// group or the forwarding groups (passing: the host may be rewriting the
// file), or when what it holds cannot serve: no BBSName, no entry or two
// whose TOCalls list ECHO, a connect script ReadConnectScript refuses, a
// SYSOPCall that is no call or would route the reports back to the partner.
HostSetup ParseHostSetup(const std::string& text);

// True when a message to `call`, or at `call`, would be queued for the
// partner and come back in its next export (in any case: the host
// upper-cases both when it imports).
bool RoutesToPartner(const HostSetup& setup, std::string_view call);

}  // namespace echoback::bpq

#endif  // ECHOBACK_BPQ_HOST_SETUP_H_
