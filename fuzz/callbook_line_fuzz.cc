// A callbook file's line over arbitrary bytes, parsed as CSV and as EN.dat
// and cleaned as the loader does, into a buffer of exactly the room
// CleanRecord asks for: nothing is read or written outside the buffers,
// every stored field fits its answer field, and a field that was UTF-8 is
// still UTF-8 after its cut.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "callbook/callbook.h"
#include "callbook/csv_line.h"
#include "callbook/uls_line.h"
#include "input_bytes.h"

namespace {

using namespace echoback::callbook;

// Well-formed UTF-8 by the table of RFC 3629, written apart from the cut's
// own rule: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    unsigned char low = 0x80, high = 0xBF;  // of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else if (lead >= 0x80) {
      return false;
    }
    if (length > text.size() - at) return false;
    for (std::size_t i = 1; i < length; ++i) {
      unsigned char byte = static_cast<unsigned char>(text[at + i]);
      if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) {
        return false;
      }
    }
    at += length;
  }
  return true;
}

void Check(const ParsedLine& parsed) {
  if (parsed.kind != LineKind::kRecord) return;
  const RecordView& record = parsed.record;
  const std::string_view raws[] = {record.callsign,       record.first_name,
                                   record.middle_initial, record.last_name,
                                   record.city,           record.state};
  constexpr std::size_t kWidths[] = {kCallsignWidth,      kFirstNameWidth,
                                     kMiddleInitialWidth, kLastNameWidth,
                                     kCityWidth,          kStateWidth};
  std::size_t bytes = 0;
  for (std::string_view raw : raws) bytes += raw.size();
  std::size_t room = std::min(bytes, kCleanedRecordMost);
  std::unique_ptr<char[]> out(new char[room]);
  CleanedRecord cleaned;
  if (!CleanRecord(record, out.get(), cleaned)) return;
  const char* text = out.get();
  for (std::size_t i = 0; i < 6; ++i) {
    std::string_view field(text, cleaned.sizes[i]);
    if (field.size() > kWidths[i]) std::abort();
    if (IsUtf8(raws[i]) && !IsUtf8(field)) std::abort();
    text += field.size();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view line = echoback::fuzz::BytesOf(data, size);
  std::string unquoted;
  Check(ParseCsvLine(line, unquoted));
  Check(ParseUlsLine(line));
  return 0;
}
