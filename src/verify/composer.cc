#include "verify/composer.h"

#include <optional>

#include "run/report.h"
#include "text/byte_marks.h"
#include "text/text_file.h"
#include "verify/callbook_lookup.h"

namespace echoback {

namespace {

inline bool HasLabel(std::string_view line, std::string_view label) {
  return line.starts_with(label);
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

// Whether the line holds " @ ", looked for at each "@": on a sender line
// blanks are many and "@" few.
bool HoldsAddressMark(std::string_view line) {
  for (std::size_t at = line.find('@', 1);
       at != std::string_view::npos && at + 1 < line.size();
       at = line.find('@', at + 1)) {
    if (line[at - 1] == ' ' && line[at + 1] == ' ') return true;
  }
  return false;
}

}  // namespace

std::string_view FoldPathLine(std::string_view line, std::string_view line_end,
                              Text& storage) {
  if (line.size() < 80) return line;
  storage.clear();
  storage.reserve(line.size() + line.size() / 10 * (line_end.size() + 10));
  // Copied a piece at a time: each piece runs through a tenth "!". The "!"
  // are found a block at a time: a path line holds one every 20 bytes or so.
  std::size_t piece = 0;
  int count = 0;
  auto bang_at = [&](std::size_t at) {
    if (++count < 10) return;
    storage.append(line, piece, at + 1 - piece);
    storage += line_end;
    storage.append(10, ' ');
    piece = at + 1;
    count = 0;
  };
  std::size_t at = 0;
  for (; line.size() - at >= kMarkBlock; at += kMarkBlock) {
    for (ByteMarks marks = MarksOf(line.data() + at, '!'); marks != 0;
         marks = DropFirstMark(marks)) {
      bang_at(at + FirstMark(marks));
    }
  }
  for (; at < line.size(); ++at) {
    if (line[at] == '!') bang_at(at);
  }
  storage.append(line, piece);
  CheckTextLength(storage.size());
  return storage;
}

void ComposeReplies(RunState& state, Channel input) {
  bool InMessage = false;
  Text SenderCall;
  Text GreetingName;
  Channel reply = 0;
  // The lines' parts that are the same in every reply.
  const Text closing = Join({"By ", state.Banner});
  const Text to_board = Join({" < ", state.BoardSign});
  const Text arrived =
      Join({" your message arrived at ", state.BoardSign, " as follows"});
  // Lines are mostly views of the input's read buffer, good until the input
  // is read again.
  Text storage;
  // The folded path line, and the room it leaves for the next one.
  Text folded;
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
      if (!HoldsAddressMark(line)) continue;
      InMessage = ScanSenderCall(line, SenderCall);
      StartReportLine(state, line);
      LookupGreetingName(SenderCall, GreetingName);
      reply = OpenFile(state.ReplyFile, FileMode::kAppend);
      WriteLine(reply, {"SP ", MiddleView(line, 11), to_board});
      WriteLine(reply, "Message verification");
      WriteLine(reply, {"Hello ", GreetingName, arrived});
    }
    if (HasLabel(line, "Subject :")) {
      WriteLine(reply, line);
      // A subject line that ends the input still completes its message.
      if (!AtEndOfData(input)) {
        WriteLine(reply, FoldPathLine(ReadLine(input, storage), state.LineEnd,
                                      folded));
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
