/*
 * Turns one multiplex request into its reply and keeps nothing between calls. AnswerRequest first
 * copies the registers and the answer buffer and changes only the copies, so an early return hands
 * back what came in. Once the block's kind is recognised, a writer blanks the whole buffer and
 * places texts in it through PutField. The buffer keeps the length the caller gave it.
 */
#include "callbook/resident.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "text/version.h"
#include "verify/callbook_protocol.h"

namespace echoback::callbook {

namespace {

constexpr std::uint16_t kCarry = 0x0001;

// Writes `text` and a 00h at `at`, as far as the buffer reaches.
void PutField(std::string& buffer, std::size_t at, std::string_view text) {
  std::string field(text);
  field += '\0';
  // Past the end, replace() would throw instead of writing nothing.
  if (at >= buffer.size()) return;
  // The 00h is the first to go: "JOHN" at 70 in a buffer of 73 bytes leaves "JOH" and no end mark.
  std::size_t fits = std::min(field.size(), buffer.size() - at);
  buffer.replace(at, fits, field, 0, fits);
}

void WriteLookupAnswer(std::string_view block, const Callbook& callbook,
                       std::string& buffer) {
  std::string_view call = block.substr(kLookupCallsignAt);
  // The explicit length 2 keeps the 00h in the set; when neither byte occurs, the callsign runs to
  // the block's end.
  call = call.substr(0, call.find_first_of(std::string_view(" \0", 2)));
  std::optional<FoundRecord> record = callbook.Find(call);
  buffer.assign(buffer.size(), ' ');
  // A record without a first name gets the same answer as no record, so the callsign is not
  // echoed.
  if (!record || record->first_name.empty()) {
    PutField(buffer, kAnswerFirstName.at, "");
    return;
  }
  PutField(buffer, kAnswerCallsign.at, record->callsign);
  PutField(buffer, kAnswerLastName.at, record->last_name);
  PutField(buffer, kAnswerFirstName.at, record->first_name);
  PutField(buffer, kAnswerMiddleInitial.at, record->middle_initial);
  PutField(buffer, kAnswerCity.at, record->city);
  PutField(buffer, kAnswerState.at, record->state);
}

void WriteStatus(const Callbook& callbook, std::string& buffer) {
  std::string text = "CALLBOOKD " + std::string(kVersion) + " " +
                     std::to_string(callbook.size()) + " CALLSIGNS";
  buffer.assign(buffer.size(), ' ');
  PutField(buffer, 0, text);
}

// Whether `block` is a lookup request: 04h, four bytes, then '?'.
bool LookupBlockValid(std::string_view block) {
  // The size is tested before any byte is read; a block that ends at the '?' passes and looks up
  // an empty callsign.
  return block.size() >= kLookupCallsignAt && block[0] == kLookupRequest &&
         block[kLookupCallsignAt - 1] == '?';
}

}  // namespace

MuxReply AnswerRequest(const MuxRequest& request, std::uint8_t id,
                       const Callbook& callbook) {
  MuxReply reply{request.registers, request.answer_buffer};
  RegisterSet& registers = reply.registers;
  if (registers.ax >> 8 != id) return reply;
  std::uint8_t function = registers.ax & 0xFF;
  if (function == 0x00) {
    registers.ax = static_cast<std::uint16_t>(id << 8 | 0x01);
    return reply;
  }
  std::string_view block = request.request_block;
  bool answered = false;
  if (function == 0x01 && !block.empty()) {
    if (block[0] == kStatusRequest) {
      WriteStatus(callbook, reply.answer_buffer);
      answered = true;
    } else if (LookupBlockValid(block)) {
      WriteLookupAnswer(block, callbook, reply.answer_buffer);
      answered = true;
    }
  }
  if (answered) {
    registers.flags &= static_cast<std::uint16_t>(~kCarry);
  } else {
    registers.flags |= kCarry;
  }
  return reply;
}

}  // namespace echoback::callbook
