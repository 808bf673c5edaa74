/*
 * Sets blank lines and comments aside, then has SplitFields cut the line at its commas and assigns
 * the columns by position.
 */
#include "callbook/csv_line.h"

#include <array>
#include <cstddef>

namespace echoback::callbook {

namespace {

constexpr std::size_t kMostFields = 5;

}  // namespace

ParsedLine ParseCsvLine(std::string_view line) {
  std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos || line[first] == '#') return {};
  std::array<std::string_view, kMostFields> fields;
  std::size_t count = SplitFields(line, ',', fields);
  if (count < 2 || count > kMostFields) return {LineKind::kMalformed};
  // The format has no column for a middle initial, so that field keeps its default.
  return {LineKind::kRecord,
          {.callsign = fields[0],
           .first_name = fields[1],
           .last_name = fields[2],
           .city = fields[3],
           .state = fields[4]}};
}

}  // namespace echoback::callbook
