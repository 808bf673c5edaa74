#include "run/configuration.h"

#include "platform/files.h"
#include "text/text_file.h"

namespace echoback {

Text SignValue(const Text& line) {
  Text upper = UpperCase(line);
  long equals = Find(upper, "=");
  Text value = Middle(upper, equals + 1, 60);
  return TrimLeadingBlanks(TrimTrailingBlanks(value));
}

void ReadConfiguration(RunState& state) {
  // A lookup of the parameters file that fails is a failure to find it.
  state.LastFileOpened = "PARMS.HQ";
  state.ConfigFile = FileExists("PARMS.HQ") ? "PARMS.HQ" : "ECHOBACK.CFG";
  state.LastFileOpened = state.ConfigFile;
  Channel channel = OpenFile(state.ConfigFile, FileMode::kInput);
  int key_line_count = 0;
  while (key_line_count < 3 && !AtEndOfData(channel)) {
    Text line = TrimLeadingBlanks(ReadLine(channel));
    Text key = UpperCase(Left(line, 7));
    if (key == "HQ_SIGN") {
      state.BoardSign = SignValue(line);
      ++key_line_count;
    } else if (key == "HQ_ADDR" ||
               UpperCase(Left(line, 12)) == "HQ_HIER_ADDR") {
      ++key_line_count;
    }
  }
  // The input set aside for the messages stays open.
  CloseFile(channel);
}

}  // namespace echoback
