// How a callbook field is cut to its width in the lookup answer: never
// inside a UTF-8 character, so that "Jürgen-Björn" keeps "Jürgen-Bj" and no
// stray first byte of the "ö". Bytes that do not form UTF-8 (a file in
// Latin-1) are cut as bytes: the answer carries bytes, not characters.
#ifndef ECHOBACK_CALLBOOK_CHARACTER_CUT_H_
#define ECHOBACK_CALLBOOK_CHARACTER_CUT_H_

#include <cstddef>
#include <string_view>

namespace echoback::callbook {

// The most bytes past the cut that CutAtCharacter reads: the continuation
// bytes of a four-byte character whose lead byte is the last one kept.
inline constexpr std::size_t kCutLookahead = 3;

// The first `width` bytes of `text` (all of it when shorter), less the
// start of a UTF-8 character that continues past them: a lead byte C2h-F4h
// and its continuation bytes (80h-BFh), as many as the lead byte announces.
// Only the first width + kCutLookahead bytes of `text` are looked at.
std::string_view CutAtCharacter(std::string_view text, std::size_t width);

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_CHARACTER_CUT_H_
