// The callbook held in memory: for each callsign the names and the place of
// its licensee. Fields are stored as the lookup answer carries them, cleaned
// of control bytes and of blanks at either end and cut to the width of their
// answer field, never inside a UTF-8 character, so a record read from any
// file can never inject a line into a reply. A later record of a callsign
// replaces the earlier one. A record is its callsign and the dictionary ids
// of its other fields, so that the texts many records share are held once,
// and the records lie sorted by callsign in a table of a few bits each.
#ifndef ECHOBACK_CALLBOOK_CALLBOOK_H_
#define ECHOBACK_CALLBOOK_CALLBOOK_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "callbook/callbook_dictionary.h"
#include "callbook/character_cut.h"
#include "callbook/record_table.h"
#include "verify/callbook_protocol.h"

namespace echoback::callbook {

// The most bytes each field keeps: its answer field less the 00h after it.
inline constexpr std::size_t kCallsignWidth = kAnswerCallsign.size - 1;
inline constexpr std::size_t kLastNameWidth = kAnswerLastName.size - 1;
inline constexpr std::size_t kFirstNameWidth = kAnswerFirstName.size - 1;
inline constexpr std::size_t kMiddleInitialWidth =
    kAnswerMiddleInitial.size - 1;
inline constexpr std::size_t kCityWidth = kAnswerCity.size - 1;
inline constexpr std::size_t kStateWidth = kAnswerState.size - 1;

// One record's fields, raw text of a line as a parser gives them.
struct RecordView {
  std::string_view callsign{};
  std::string_view first_name{};
  std::string_view middle_initial{};
  std::string_view last_name{};
  std::string_view city{};
  std::string_view state{};
};

// A record cleaned, checked, hashed and keyed: what CallbookBuilder::Add
// does before it stores the record, apart so that a loader can do it on
// other threads. Its texts lie back to back in a buffer of the caller's:
// the callsign, then first name, middle initial, last name, city and state.
struct CleanedRecord {
  std::array<std::uint32_t, 5> hashes;  // of the fields after the callsign
  std::array<std::uint8_t, 6> sizes;
  std::optional<std::uint64_t> key;  // of the callsign, when it packs
};

// The most bytes CleanRecord writes: the fields cut to their widths, and
// the last one's look past its width before the cut.
inline constexpr std::size_t kCleanedRecordMost =
    kCallsignWidth + kFirstNameWidth + kMiddleInitialWidth + kLastNameWidth +
    kCityWidth + kStateWidth + kCutLookahead;

// Cleans `record` into `out`, which has room for kCleanedRecordMost bytes or
// for the bytes of the record's fields, if fewer: a cleaned field is never
// longer than its raw text. False, `cleaned` then undefined, when the
// cleaned callsign is empty, longer than kCallsignWidth, or holds a blank or
// a byte above 126.
bool CleanRecord(const RecordView& record, char* out, CleanedRecord& cleaned);

// A record found by Callbook::Find, its fields cleaned, callsign and first
// name in upper case: the callsign held here, since the callbook keeps
// callsigns packed, the other fields in the callbook.
struct FoundRecord {
  std::string callsign;
  std::string_view first_name{};
  std::string_view middle_initial{};
  std::string_view last_name{};
  std::string_view city{};
  std::string_view state{};
};

// A record whose callsign does not pack into a key (callsign_key.h): the
// callsign in full, beside the ids of its fields.
struct UnpackedRecord {
  std::string_view callsign() const { return {text.data(), size}; }

  std::array<char, kCallsignWidth> text;
  std::uint8_t size;
  RowIds ids;
};

// A complete callbook, built by CallbookBuilder; it is only read, by any
// number of threads at once.
class Callbook {
 public:
  // The record of `callsign` (letters in either case); nullopt when none.
  std::optional<FoundRecord> Find(std::string_view callsign) const;
  std::size_t size() const { return packed_.size() + unpacked_.size(); }

 private:
  friend class CallbookBuilder;

  // Invariant: every id in packed_ and unpacked_ is one of its field's
  // dictionary; a callsign is in one of them at most once; unpacked_ is
  // sorted by callsign and holds no callsign that packs.
  std::array<CallbookDictionary, 5> dictionaries_;
  SegmentedTable packed_;
  std::vector<UnpackedRecord> unpacked_;
};

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_CALLBOOK_H_
