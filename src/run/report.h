// The run report "ECHOBACK.LOG": a message to the mailbox's own callsign
// listing the messages one run answered. Three header lines, then one entry
// per completed message built from its sender, recipient and message-id
// lines. A report shorter than 60 bytes at the end of a run is removed.
#ifndef ECHOBACK_RUN_REPORT_H_
#define ECHOBACK_RUN_REPORT_H_

#include <string_view>

#include "platform/clock.h"
#include "run/run_state.h"

namespace echoback {

// "mm-dd-yyyy hh:mm:ss", the seconds rounded up from 50 hundredths on; a
// carry past 23:59:59 shows 00:00:00 on the date that was read.
Text ReportTimestamp(const LocalTime& time);

// Sets ReportFile and LastFileOpened, then writes the header into a new
// report. Raises the file's run failures.
void CreateReport(RunState& state);

// Build ReportLine from whole input lines; each raises 5 when the entry
// would grow past the length of a text.
void StartReportLine(RunState& state, std::string_view sender_line);
void AddReportRecipient(RunState& state, std::string_view line);
void AddReportMessageId(RunState& state, std::string_view line);

// Appends ReportLine and a line end to the report and empties ReportLine.
void AppendReportLine(RunState& state);

// Removes the report when it is shorter than 60 bytes.
void FinishReport(RunState& state);

}  // namespace echoback

#endif  // ECHOBACK_RUN_REPORT_H_
