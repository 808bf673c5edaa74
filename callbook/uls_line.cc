#include "callbook/uls_line.h"

#include <array>
#include <cstddef>

namespace echoback::callbook {

namespace {

constexpr std::size_t kFieldsNeeded = 18;  // up to the state

}  // namespace

ParsedLine ParseUlsLine(std::string_view line) {
  ParsedLine parsed;
  if (line.empty()) return parsed;
  std::array<std::string_view, kFieldsNeeded> fields;
  std::size_t count = 0;
  std::size_t start = 0;
  while (count < kFieldsNeeded) {
    std::size_t bar = line.find('|', start);
    fields[count++] = line.substr(start, bar - start);
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  if (fields[0] != "EN") {
    parsed.kind = LineKind::kOtherRecord;
    return parsed;
  }
  if (count < kFieldsNeeded) {
    parsed.kind = LineKind::kMalformed;
    return parsed;
  }
  parsed.kind = LineKind::kRecord;
  parsed.record.callsign = fields[4];
  parsed.record.first_name = fields[8];
  parsed.record.middle_initial = fields[9];
  parsed.record.last_name = fields[10];
  parsed.record.city = fields[16];
  parsed.record.state = fields[17];
  return parsed;
}

}  // namespace echoback::callbook
