// The callbook held in memory: for each callsign the names and the place of
// its licensee. Fields are stored as the lookup answer carries them, cleaned
// of control bytes and of blanks at either end and cut to the width of their
// answer field, so a record read from any file can never inject a line into
// a reply. A later record of a callsign replaces the earlier one.
#ifndef ECHOBACK_CALLBOOK_CALLBOOK_H_
#define ECHOBACK_CALLBOOK_CALLBOOK_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

class Callbook {
 public:
  enum class AddResult { kAdded, kReplaced, kRejected };

  // Cleans and stores `record`. kRejected, storing nothing, when the cleaned
  // callsign is empty, longer than kCallsignWidth, or holds a blank or a
  // byte above 126. Throws std::length_error past 4 GiB of stored text.
  AddResult Add(const RecordView& record);
  // Makes room for `bytes` more of stored text at once, sparing the copies
  // (and the doubled memory while one runs) of growing step by step.
  void ReserveText(std::size_t bytes) { text_.reserve(text_.size() + bytes); }
  // The record of `callsign` (letters in either case); nullopt when none.
  std::optional<RecordView> Find(std::string_view callsign) const;
  std::size_t size() const { return size_; }

 private:
  // The slot holding `callsign`, or the empty one where it would go.
  std::size_t Probe(std::string_view callsign, std::uint32_t hash) const;
  RecordView ViewAt(std::uint32_t offset) const;
  void Grow();

  // Records one after another, each field a length byte and its bytes.
  std::string text_;
  // Open addressing with linear probing. A slot is 0 when empty, else the
  // callsign's hash in the upper half and its record's offset in text_ in
  // the lower: most probes then decide without touching text_.
  std::vector<std::uint64_t> slots_;
  std::size_t size_ = 0;
};

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_CALLBOOK_H_
