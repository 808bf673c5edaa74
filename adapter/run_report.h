// Where the run report of an answer goes. The responder addresses it to the
// board it signs for ("SP BOARD < BOARD"), a callsign nobody logs in as; a
// host's adapter sends it to the sysop instead, keeping the board as its
// sender, unless ECHOBACK_REPORT=board in the adapter's environment keeps
// a busy board's reports out of the sysop's mailbox, under the board's own
// callsign, where the sysop reads them when wanted.
#ifndef ECHOBACK_ADAPTER_RUN_REPORT_H_
#define ECHOBACK_ADAPTER_RUN_REPORT_H_

#include <string>
#include <string_view>

#include "adapter/host.h"

namespace echoback::adapter {

// The environment variable, and its values.
inline constexpr const char* kReportVariable = "ECHOBACK_REPORT";
inline constexpr std::string_view kReportToSysop = "sysop";
inline constexpr std::string_view kReportToBoard = "board";

// The callsign the report goes to under the setting `setting` (the
// variable's value, empty when unset): the sysop for kReportToSysop or an
// empty one, the board for kReportToBoard; the sysop for any other value,
// which is said on standard error.
const std::string& ReportRecipient(const Host& host, std::string_view setting);

// `report` (the responder's run report, its "SP" line first) addressed to
// the recipient under the environment's setting; the empty report as it is.
std::string AddressedReport(const std::string& report, const Host& host);

}  // namespace echoback::adapter

#endif  // ECHOBACK_ADAPTER_RUN_REPORT_H_
