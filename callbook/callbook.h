// The callbook held in memory: for each callsign the names and the place of
// its licensee. Fields are stored as the lookup answer carries them, cleaned
// of control bytes and of blanks at either end and cut to the width of their
// answer field, never inside a UTF-8 character, so a record read from any
// file can never inject a line into a reply. A later record of a callsign
// replaces the earlier one. A record is its callsign and the dictionary ids
// of its other fields, so that the texts many records share are held once.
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

// One record's fields. As a parser's output they are raw text of a line; as
// Callbook::Find's output they are cleaned, and callsign and first name are
// in upper case.
struct RecordView {
  std::string_view callsign{};
  std::string_view first_name{};
  std::string_view middle_initial{};
  std::string_view last_name{};
  std::string_view city{};
  std::string_view state{};
};

// A record cleaned, checked and hashed: what Callbook::Add does before it
// looks into the callbook, apart so that a loader can do it on other
// threads. Its texts lie back to back in a buffer of the caller's: the
// callsign, then first name, middle initial, last name, city and state.
struct CleanedRecord {
  std::array<std::uint32_t, 6> hashes;
  std::array<std::uint8_t, 6> sizes;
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

class Callbook {
 public:
  enum class AddResult { kAdded, kReplaced, kRejected };

  // Cleans and stores `record`; kRejected, storing nothing, when
  // CleanRecord refuses it.
  AddResult Add(const RecordView& record);
  // Stores a record CleanRecord wrote at `text`: kAdded or kReplaced.
  // Throws std::length_error past 4 GiB of stored text.
  AddResult Insert(const CleanedRecord& record, const char* text);
  // Starts to fetch what Insert of `record` reads first, so that a loader
  // inserting records one after another can overlap their fetches.
  void Prefetch(const CleanedRecord& record) const;
  // Sizes the table once for `records` more records, sparing the rehashes
  // (and the doubled table while one runs) of growing step by step. A table
  // still too small grows when it fills.
  void Reserve(std::size_t records);
  // Frees what only Add needs, once the callbook is complete. A later Add
  // still works and builds it anew.
  void FinishAdding() {
    for (CallbookDictionary& dictionary : dictionaries_) dictionary.DropIndex();
  }
  // The record of `callsign` (letters in either case); nullopt when none.
  std::optional<RecordView> Find(std::string_view callsign) const;
  std::size_t size() const { return size_; }

 private:
  // The slot holding `callsign`, or the empty one where it would go.
  std::size_t Probe(std::string_view callsign, std::uint32_t hash) const;
  std::string_view CallsignAt(std::uint32_t offset) const;
  RecordView ViewAt(std::uint32_t offset) const;
  void Rehash(std::size_t slot_count);

  // Records one after another: a length byte and the callsign, then the ids
  // of first name, middle initial, last name, city and state, each in 7-bit
  // groups, lowest first, the last group's top bit clear.
  std::string records_;
  // One per field, in the order of the ids, so that the ids of the fields
  // with few texts stay small.
  std::array<CallbookDictionary, 5> dictionaries_;
  // Open addressing with linear probing: a slot is 0 when empty, else one
  // more than its record's offset in records_. Beside each slot a byte of
  // its callsign's hash, so that most probes decide without reading
  // records_.
  std::vector<std::uint32_t> slots_;
  std::vector<std::uint8_t> tags_;
  std::size_t size_ = 0;
};

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_CALLBOOK_H_
