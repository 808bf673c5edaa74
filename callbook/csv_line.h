// A line of a plain callbook CSV file: `callsign,first name[,last name[,city
// [,state]]]`. Fields are split at every comma (there is no quoting, so a
// field cannot hold one); a line whose first non-blank byte is '#' is a
// comment.
#ifndef ECHOBACK_CALLBOOK_CSV_LINE_H_
#define ECHOBACK_CALLBOOK_CSV_LINE_H_

#include <string_view>

#include "callbook/parsed_line.h"

namespace echoback::callbook {

// Parses `line`, given without its line end. A blank line or a comment is
// kNothing; a line of one field, or of more than five, is kMalformed.
ParsedLine ParseCsvLine(std::string_view line);

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_CSV_LINE_H_
