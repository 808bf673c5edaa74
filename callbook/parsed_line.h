// What a callbook file parser makes of one line: a record, a record of a
// type that holds no callsign entry, a line that is not a record at all, or
// nothing (a blank line or a comment). The loader counts each kind.
#ifndef ECHOBACK_CALLBOOK_PARSED_LINE_H_
#define ECHOBACK_CALLBOOK_PARSED_LINE_H_

#include "callbook/callbook.h"

namespace echoback::callbook {

enum class LineKind { kRecord, kOtherRecord, kMalformed, kNothing };

struct ParsedLine {
  LineKind kind = LineKind::kNothing;
  // The raw fields, pointing into the line; set for kRecord only.
  RecordView record;
};

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_PARSED_LINE_H_
