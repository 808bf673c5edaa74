// A line of the FCC ULS amateur licence file EN.dat, from the weekly
// l_amat.zip: fields separated by '|', the record type in field 1. An "EN"
// record carries the call sign in field 5, first name 9, middle initial 10,
// last name 11, city 17 and state 18 (fields counted from 1).
#ifndef ECHOBACK_CALLBOOK_ULS_LINE_H_
#define ECHOBACK_CALLBOOK_ULS_LINE_H_

#include <string_view>

#include "callbook/parsed_line.h"

namespace echoback::callbook {

// Parses `line`, given without its line end. An empty line is kNothing, a
// record type other than "EN" kOtherRecord, an "EN" record with fewer than
// 18 fields kMalformed.
ParsedLine ParseUlsLine(std::string_view line);

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_ULS_LINE_H_
