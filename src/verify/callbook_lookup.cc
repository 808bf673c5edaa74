#include "verify/callbook_lookup.h"

#include <cstdint>

#include "platform/environment.h"
#include "platform/interrupt.h"
#include "verify/multiplex_id.h"

namespace echoback {

namespace {

constexpr int kMultiplexInterrupt = 0x2F;
constexpr std::size_t kFirstNameAt = 70;  // position 71, counted from 1
constexpr std::size_t kFirstNameSize = 12;

void Capitalise(Text& name) {
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
  if (!name.empty()) name[0] = upper(name[0]);
  for (std::size_t i = 2; i < name.size(); ++i) {
    if (name[i - 1] == ' ') name[i] = upper(name[i]);
  }
}

// The first name: the field's bytes before its first 00h. A field without
// one is taken whole, less the blanks that pad it.
Text FirstNameField(std::string_view answer) {
  std::string_view field = answer.substr(kFirstNameAt, kFirstNameSize);
  std::size_t nul = field.find('\0');
  if (nul != std::string_view::npos) return Text(field.substr(0, nul));
  return TrimTrailingBlanks(field);
}

}  // namespace

int CallbookIdFrom(std::string_view text) {
  double id = MultiplexIdFrom(text);
  return id <= 255 ? static_cast<int>(id) : kDefaultMultiplexId;
}

void LookupGreetingName(Text& SenderCall, Text& GreetingName) {
  const int id = CallbookIdFrom(EnvironmentValue("SAMAPI"));
  GreetingName.clear();
  int interrupt = kMultiplexInterrupt;
  RegisterSet in;
  RegisterSet out;
  in.ax = static_cast<std::uint16_t>(id << 8);
  CallInterrupt(interrupt, in, out);
  if ((out.ax & 0xFF) != 0x01 || (out.ax >> 8) == 0) return;

  ClearDataSegment();
  in.ax = static_cast<std::uint16_t>(id << 8 | 0x01);
  in.ds = in.es = DataSegment();
  in.si = PlaceInDataSegment("\x03");
  in.di = PlaceInDataSegment(Text(100, ' '));
  CallInterruptExtended(interrupt, in, out);

  ClearDataSegment();
  SenderCall = UpperCase(SenderCall);
  // Request 04h: the code, four zero bytes, "?", the callsign, 500 blanks
  // and a zero byte. It is a block of bytes, not a text, so no length limit.
  std::string request("\x04\0\0\0\0?", 6);
  request += SenderCall;
  request.append(500, ' ');
  request += '\0';
  in.si = PlaceInDataSegment(request);
  in.di = PlaceInDataSegment(Text(600, ' '));
  CallInterruptExtended(interrupt, in, out);
  Text answer = UpperCase(DataSegmentBlock(in.di));
  ClearDataSegment();

  if (answer.size() < kFirstNameAt + kFirstNameSize ||
      Find(answer, SenderCall) == 0) {
    return;
  }
  GreetingName = LowerCase(FirstNameField(answer)) + " ";
  Capitalise(GreetingName);
}

}  // namespace echoback
