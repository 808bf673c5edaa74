#include "run/report.h"

#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "platform/files.h"
#include "text/text_file.h"

namespace echoback {

namespace {

Text TwoDigits(int n) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%02d", n);
  return digits;
}

// Appends the pieces to an entry in place, so that an entry of many
// recipient lines is not copied anew for each; 5, with the entry as it was,
// when it would grow past the length of a text.
void Extend(Text& entry, std::initializer_list<std::string_view> pieces) {
  std::size_t length = entry.size();
  for (std::string_view piece : pieces) length += piece.size();
  CheckTextLength(length);
  for (std::string_view piece : pieces) entry.append(piece);
}

}  // namespace

Text ReportTimestamp(const LocalTime& time) {
  int seconds = time.hour * 3600 + time.minute * 60 + time.second +
                (time.hundredths >= 50 ? 1 : 0);
  seconds %= 24 * 3600;
  char year[16];
  std::snprintf(year, sizeof year, "%04d", time.year);
  return Join({TwoDigits(time.month), "-", TwoDigits(time.day), "-", year, " ",
               TwoDigits(seconds / 3600), ":", TwoDigits(seconds / 60 % 60),
               ":", TwoDigits(seconds % 60)});
}

void CreateReport(RunState& state) {
  state.ReportFile = "ECHOBACK.LOG";
  state.LastFileOpened = state.ReportFile;
  Channel channel = OpenFile(state.ReportFile, FileMode::kOutput);
  // The name found now (an existing file may differ in case) is the one
  // appended to, measured and perhaps deleted.
  state.ReportFile = ChannelName(channel);
  WriteLine(channel, Join({"SP ", state.BoardSign, " < ", state.BoardSign}));
  WriteLine(channel,
            Join({"Echoback report >", ReportTimestamp(CurrentLocalTime())}));
  WriteLine(channel, "");
  CloseFile(channel);
}

// The entry is built in place, in the room the entries before it left.
void StartReportLine(RunState& state, std::string_view sender_line) {
  state.ReportLine.clear();
  Extend(state.ReportLine, {"From  ", MiddleView(sender_line, 10)});
}

void AddReportRecipient(RunState& state, std::string_view line) {
  Extend(state.ReportLine, {" > ", MiddleView(line, 10), state.LineEnd});
}

void AddReportMessageId(RunState& state, std::string_view line) {
  Extend(state.ReportLine, {"      ", MiddleView(line, 10)});
}

void AppendReportLine(RunState& state) {
  Channel channel = OpenFile(state.ReportFile, FileMode::kAppend);
  WriteLine(channel, state.ReportLine);
  CloseFile(channel);
  state.ReportLine.clear();
}

void FinishReport(RunState& state) {
  if (FileLength(state.ReportFile) < 60) DeleteFile(state.ReportFile);
}

}  // namespace echoback
