#include "callbook/csv_line.h"

#include <array>
#include <cstddef>

namespace echoback::callbook {

namespace {

constexpr std::size_t kMostFields = 5;

}  // namespace

ParsedLine ParseCsvLine(std::string_view line) {
  ParsedLine parsed;
  std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos || line[first] == '#') return parsed;
  std::array<std::string_view, kMostFields> fields;
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = line.find(',', start);
    if (count == kMostFields) {
      parsed.kind = LineKind::kMalformed;
      return parsed;
    }
    fields[count++] = line.substr(start, comma - start);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (count < 2) {
    parsed.kind = LineKind::kMalformed;
    return parsed;
  }
  parsed.kind = LineKind::kRecord;
  parsed.record.callsign = fields[0];
  parsed.record.first_name = fields[1];
  parsed.record.last_name = fields[2];
  parsed.record.city = fields[3];
  parsed.record.state = fields[4];
  return parsed;
}

}  // namespace echoback::callbook
