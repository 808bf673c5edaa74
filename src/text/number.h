// Numbers written by an operator, read back from text: how SAMAPI and
// callbookd's --id are read, the inverse of NumberText, and whether a text
// is written whole as one.
#ifndef ECHOBACK_TEXT_NUMBER_H_
#define ECHOBACK_TEXT_NUMBER_H_

#include <string_view>

namespace echoback {

// The number at the start of `text`, after blanks, tabs and line feeds:
// "&H" hexadecimal and "&O" or "&" octal (signed 16-bit when the value fits
// in 16 bits, else signed 32-bit), otherwise decimal with sign, point and
// exponent (E or D). Reading stops at the first byte that does not belong
// to the number; no number reads as 0, and so does a hexadecimal or octal
// one past 32 bits. The forms are the cases of number_test.cc.
double ReadNumber(std::string_view text);

// Whether `text` is one number written whole in those forms, with nothing
// but blanks, tabs and line feeds around it: "153", "&H99", " 152.6 " and
// "2E2" are; "", "abc", "99h", "12abc", "1 2", "&H" and "5E" are not.
bool IsWholeNumber(std::string_view text);

}  // namespace echoback

#endif  // ECHOBACK_TEXT_NUMBER_H_
