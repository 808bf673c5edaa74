// A line of a plain callbook CSV file: `callsign,first name[,last name[,city
// [,state]]]`, read as RFC 4180 reads a line: a field in double quotes may
// hold commas, and a doubled quote in it stands for one. A record never
// spans lines. A line whose first non-blank byte is '#' is a comment.
#ifndef ECHOBACK_CALLBOOK_CSV_LINE_H_
#define ECHOBACK_CALLBOOK_CSV_LINE_H_

#include <string>
#include <string_view>

#include "callbook/parsed_line.h"

namespace echoback::callbook {

// Parses `line`, given without its line end. A blank line or a comment is
// kNothing. kMalformed: a line of one field or of more than five, a quote
// that does not close on the line, a quote inside a field not in quotes, or
// anything but blanks between a closing quote and the next comma. Blanks
// around the quotes do not count. The fields point into `line`, or into
// `unquoted` for one that held a doubled quote: both must stay unchanged
// while the record is read.
ParsedLine ParseCsvLine(std::string_view line, std::string& unquoted);

// Whether `line`, the first line of a file that is neither blank nor a
// comment, is a header (`callsign,first name,...`): a record whose first
// field holds no digit, as every callsign does.
bool IsCsvHeader(std::string_view line);

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_CSV_LINE_H_
