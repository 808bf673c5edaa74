#include "verify/composer.h"

#include <optional>

#include "run/report.h"
#include "text/text_file.h"
#include "verify/callbook_lookup.h"

namespace echoback {

namespace {

bool HasLabel(std::string_view line, std::string_view label) {
  return line.substr(0, label.size()) == label;
}

// The callsign: every byte above the blank from position 10 up to the first
// "@"; true when an "@" was met.
bool ScanSenderCall(std::string_view line, Text& SenderCall) {
  for (std::size_t i = 9; i < line.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == '@') return true;
    if (c > 32) SenderCall += static_cast<char>(c);
  }
  return false;
}

}  // namespace

Text FoldPathLine(std::string_view line, std::string_view line_end) {
  if (line.size() < 80) return Text(line);
  Text result;
  result.reserve(line.size() + line.size() / 10 * (line_end.size() + 10));
  // Copied a piece at a time: each piece runs through a tenth "!".
  std::size_t piece = 0;
  int count = 0;
  for (std::size_t bang = line.find('!'); bang != std::string_view::npos;
       bang = line.find('!', bang + 1)) {
    if (++count == 10) {
      result.append(line, piece, bang + 1 - piece);
      result += line_end;
      result.append(10, ' ');
      piece = bang + 1;
      count = 0;
    }
  }
  result.append(line, piece);
  CheckTextLength(result.size());
  return result;
}

void ComposeReplies(RunState& state, Channel input) {
  bool InMessage = false;
  Text SenderCall;
  Text GreetingName;
  Channel reply = 0;
  const Text closing = Join({"By ", state.Banner});
  // Lines are mostly views of the input's read buffer, good until the input
  // is read again.
  Text storage;
  for (;;) {
    std::string_view line;
    if (InMessage) {
      if (AtEndOfData(input)) break;
      line = ReadLine(input, storage);
    } else {
      // Outside a message only a sender line matters: the others are passed
      // over without being handed out one by one.
      std::optional<std::string_view> sender =
          ReadLineStartingWith(input, "From    :", storage);
      if (!sender) break;
      line = *sender;
      if (Find(line, " @ ") == 0) continue;
      InMessage = ScanSenderCall(line, SenderCall);
      StartReportLine(state, line);
      LookupGreetingName(SenderCall, GreetingName);
      reply = OpenFile(state.ReplyFile, FileMode::kAppend);
      WriteLine(reply, Join({"SP ", Middle(line, 11), " < ", state.BoardSign}));
      WriteLine(reply, "Message verification");
      WriteLine(reply,
                Join({"Hello ", GreetingName, " your message arrived at ",
                      state.BoardSign, " as follows"}));
    }
    if (HasLabel(line, "Subject :")) {
      WriteLine(reply, line);
      // A subject line that ends the input still completes its message.
      if (!AtEndOfData(input)) {
        WriteLine(reply, FoldPathLine(ReadLine(input, storage), state.LineEnd));
      }
      WriteLine(reply, closing);
      WriteLine(reply, "/EX");
      InMessage = false;
      SenderCall.clear();
      CloseFile(reply);
      AppendReportLine(state);
      continue;
    }
    if (HasLabel(line, "To      :")) {
      AddReportRecipient(state, line);
    } else if (HasLabel(line, "Msgid   :")) {
      AddReportMessageId(state, line);
    }
    WriteLine(reply, line);
  }
}

}  // namespace echoback
