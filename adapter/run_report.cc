/*
 * Readdresses the responder's run report before it is handed to the host. AddressedReport reads
 * the environment setting, ReportRecipient turns it into a callsign, and a new "SP" line replaces
 * the report's first line.
 */
#include "adapter/run_report.h"

#include <cstdlib>

#include "adapter/failure.h"

namespace echoback::adapter {

const std::string& ReportRecipient(const Host& host, std::string_view setting) {
  if (setting == kReportToBoard) return host.board();
  if (!setting.empty() && setting != kReportToSysop) {
    Say(std::string(kReportVariable) + "=" + std::string(setting) +
        " is neither sysop nor board: the run report goes to the sysop");
  }
  return host.sysop();
}

std::string AddressedReport(const std::string& report, const Host& host) {
  if (report.empty()) return report;
  const char* setting = std::getenv(kReportVariable);
  const std::string& recipient =
      ReportRecipient(host, setting == nullptr ? "" : setting);
  // Only the "SP" line changes; the title and the entries stay as written.
  std::size_t end = report.find("\r\n");
  // The tail brings its own CR LF; one is added only when the report has none.
  return "SP " + recipient + " < " + host.board() +
         (end == std::string::npos ? "\r\n" : report.substr(end));
}

}  // namespace echoback::adapter
