// The callbook contract between echoback's name lookup and a resident
// callbook (callbookd, or the test resident): how a multiplex id is read
// from text, the lookup request block and the fields of its answer. Both
// programs and their tests hold this one copy; docs/multiplex.md describes
// it, beside the wire format of platform/mux_wire.h, for other residents.
#ifndef ECHOBACK_VERIFY_CALLBOOK_PROTOCOL_H_
#define ECHOBACK_VERIFY_CALLBOOK_PROTOCOL_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace echoback {

inline constexpr std::uint8_t kDefaultMultiplexId = 0x99;

// The id a text names: the nearest whole number (halves to even) of the
// number it reads as (text/number.h), kDefaultMultiplexId for zero and
// below. It may lie outside 0 to 255; each program's policy says what then.
double MultiplexIdFrom(std::string_view text);
// The id echoback asks under SAMAPI: kDefaultMultiplexId in place of one
// above 255.
std::uint8_t MultiplexIdForLookup(std::string_view samapi);
// The id callbookd claims for --id: the id of a text that is one number
// written whole in a form echoback reads (IsWholeNumber of text/number.h),
// from 1 to 255 once rounded; nullopt, a refusal, for any other text.
// echoback would read those as the default (no number, zero or below,
// above 255; a resident answering on id 0 counts as none) or as an id
// the operator hardly meant ("99h" reads as 99, which is 63h).
std::optional<std::uint8_t> MultiplexIdToClaim(std::string_view text);

// Whether AX as the installation check returns it reports the resident
// present: AL = 01h and AH not 00h. A resident that answers requests on the
// condition "only when present" judges its own reply by this rule.
bool ReportsPresent(std::uint16_t ax);

// The first byte of a request block (AL = 01h) names its kind.
inline constexpr char kStatusRequest = 0x03;
inline constexpr char kLookupRequest = 0x04;
// Where the callsign of a lookup block starts: after 04h, four bytes, '?'.
inline constexpr std::size_t kLookupCallsignAt = 6;
// The answer buffer echoback hands over with a lookup, all blanks.
inline constexpr std::size_t kLookupAnswerSize = 600;

// The lookup block echoback sends for `callsign`, which it has upper-cased:
// 04h, four 00h, '?', the callsign, 500 blanks and a 00h.
std::string LookupRequestBlock(std::string_view callsign);

// A lookup answer is written over the whole answer buffer: blanks, and at
// each field's place its text and a 00h. For a callsign without a record,
// or whose record has no first name, it holds only a 00h at the first
// name's place, so no callsign that a lookup could match.
struct AnswerField {
  std::size_t at;    // offset in the answer buffer
  std::size_t size;  // the longest text and its 00h
};
inline constexpr AnswerField kAnswerCallsign{0, 16};
inline constexpr AnswerField kAnswerLastName{16, 54};
inline constexpr AnswerField kAnswerFirstName{70, 12};
inline constexpr AnswerField kAnswerMiddleInitial{82, 2};
inline constexpr AnswerField kAnswerCity{84, 40};
inline constexpr AnswerField kAnswerState{124, 20};

// The text of `field` in a lookup answer: its bytes up to their first 00h,
// or less their trailing blanks when they hold none; what the answer holds
// of the field when it is shorter.
std::string AnswerFieldText(std::string_view answer, AnswerField field);

// What echoback reads from a lookup answer: when the answer reaches past
// the first-name field and holds `callsign` anywhere (letters in either
// case), that field's text upper-cased; nullopt otherwise.
std::optional<std::string> FirstNameFromAnswer(std::string_view answer,
                                               std::string_view callsign);

}  // namespace echoback

#endif  // ECHOBACK_VERIFY_CALLBOOK_PROTOCOL_H_
