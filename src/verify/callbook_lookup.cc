#include "verify/callbook_lookup.h"

#include <cstdint>
#include <optional>

#include "platform/data_segment.h"
#include "platform/environment.h"
#include "platform/interrupt.h"
#include "verify/callbook_protocol.h"

namespace echoback {

namespace {

void Capitalise(Text& name) {
  if (!name.empty()) name[0] = UpperCaseByte(name[0]);
  // Starts at index 2, so a letter behind a leading blank stays small: " bob " is unchanged, while
  // "mary ann " becomes "Mary Ann ".
  for (std::size_t i = 2; i < name.size(); ++i) {
    if (name[i - 1] == ' ') name[i] = UpperCaseByte(name[i]);
  }
}

}  // namespace

std::optional<std::string> AskCallbook(std::uint8_t id, const Text& callsign) {
  int interrupt = kMultiplexInterrupt;
  RegisterSet check;
  RegisterSet check_out;
  check.ax = static_cast<std::uint16_t>(id << 8);

  // Request 03h, then the lookup request, made only when the installation
  // check reports the resident present; their blocks are placed first, so
  // that the three calls can travel together.
  ClearDataSegment();
  RegisterSet in;
  in.ax = static_cast<std::uint16_t>(id << 8 | 0x01);
  in.ds = in.es = DataSegment();
  RegisterSet status = in;
  status.si = PlaceInDataSegment(Text(1, kStatusRequest));
  status.di = PlaceInDataSegment(Text(100, ' '));
  RegisterSet lookup = in;
  lookup.si = PlaceInDataSegment(LookupRequestBlock(callsign));
  lookup.di = PlaceInDataSegment(Text(kLookupAnswerSize, ' '));
  const RegisterSet requests[] = {status, lookup};
  RegisterSet answered[2];
  CallInterruptThenInTurn(interrupt, check, check_out, ReportsPresent, requests,
                          answered);
  std::optional<std::string> answer;
  if (ReportsPresent(check_out.ax)) {
    answer = std::string(DataSegmentBlock(lookup.di));
  }
  ClearDataSegment();
  return answer;
}

void LookupGreetingName(Text& SenderCall, Text& GreetingName) {
  GreetingName.clear();
  for (char& c : SenderCall) c = UpperCaseByte(c);
  // Mostly no resident is installed: once the run has found none, the other
  // lookups prepare nothing, as their calls would end unanswered; SAMAPI
  // names the same id throughout a run.
  if (!ResidentMayAnswer()) return;
  std::optional<std::string> answer =
      AskCallbook(MultiplexIdForLookup(EnvironmentValue("SAMAPI")), SenderCall);
  if (!answer) return;
  std::optional<Text> name = FirstNameFromAnswer(*answer, SenderCall);
  if (!name) return;
  GreetingName = LowerCase(*name) + " ";
  Capitalise(GreetingName);
}

}  // namespace echoback
