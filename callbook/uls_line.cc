/*
 * Sorts one licence line by its record type and picks the name and place fields out of an "EN"
 * record by position.
 */
#include "callbook/uls_line.h"

#include <array>
#include <cstddef>

namespace echoback::callbook {

namespace {

constexpr std::size_t kFieldsNeeded = 18;  // up to the state

}  // namespace

ParsedLine ParseUlsLine(std::string_view line) {
  if (line.empty()) return {};
  std::array<std::string_view, kFieldsNeeded> fields;
  std::size_t count = SplitFields(line, '|', fields);
  // Tested before the count, so that a short line of another type is kOtherRecord rather than
  // kMalformed.
  if (fields[0] != "EN") return {LineKind::kOtherRecord};
  if (count < kFieldsNeeded) return {LineKind::kMalformed};
  return {LineKind::kRecord,
          {.callsign = fields[4],
           .first_name = fields[8],
           .middle_initial = fields[9],
           .last_name = fields[10],
           .city = fields[16],
           .state = fields[17]}};
}

}  // namespace echoback::callbook
