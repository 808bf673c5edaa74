// What a callbook file parser makes of one line: a record, a record of a
// type that holds no callsign entry, a line that is not a record at all, or
// nothing (a blank line or a comment). The loader counts each kind.
#ifndef ECHOBACK_CALLBOOK_PARSED_LINE_H_
#define ECHOBACK_CALLBOOK_PARSED_LINE_H_

#include <cstddef>
#include <span>
#include <string_view>

#include "callbook/callbook.h"

namespace echoback::callbook {

enum class LineKind { kRecord, kOtherRecord, kMalformed, kNothing };

struct ParsedLine {
  LineKind kind = LineKind::kNothing;
  // The raw fields, pointing into the line; set for kRecord only.
  RecordView record{};
};

// Splits `line` at each `separator` into the first fields.size() fields and
// returns how many the line holds, fields.size() + 1 standing for more.
std::size_t SplitFields(std::string_view line, char separator,
                        std::span<std::string_view> fields);

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_PARSED_LINE_H_
