#include "callbook/callbook.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

#include "callbook/callbook_hash.h"
#include "callbook/character_cut.h"
#include "text/text.h"

namespace echoback::callbook {

namespace {

constexpr std::uint32_t kEmpty = 0;
// A record's most bytes: length byte, callsign, five ids of five groups.
constexpr std::size_t kLargestRecord = 1 + kCallsignWidth + 5 * 5;
constexpr std::size_t kLargestOffset =
    std::numeric_limits<std::uint32_t>::max() - 1;
// Slots per record the table is sized for: a load of 0.6.
constexpr std::size_t kSlotsPerRecordTimes3 = 5;

// The bytes of `raw` that a field keeps, at most `most` of them, written to
// `out`. Control bytes and 127 are dropped rather than blanked, so that
// "JO\nHN" stays one word; leading blanks are dropped too.
std::string_view Clean(std::string_view raw, std::size_t most, bool upper,
                       char* out) {
  std::size_t kept = 0;
  for (char c : raw) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127 || (byte == ' ' && kept == 0)) continue;
    if (kept == most) break;
    out[kept++] = upper ? UpperCaseByte(c) : c;
  }
  return std::string_view(out, kept);
}

// Trailing blanks go after the cut, so that a cut inside a blank run leaves
// none at the end.
std::string_view DropTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool CallsignValid(std::string_view callsign) {
  if (callsign.empty() || callsign.size() > kCallsignWidth) return false;
  for (char c : callsign) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte > 126) return false;
  }
  return true;
}

void AppendId(std::string& records, std::uint32_t id) {
  while (id >= 0x80) {
    records += static_cast<char>((id & 0x7F) | 0x80);
    id >>= 7;
  }
  records += static_cast<char>(id);
}

std::uint32_t ReadId(std::string_view records, std::uint32_t& offset) {
  std::uint32_t id = 0;
  for (int shift = 0;; shift += 7) {
    unsigned char byte = static_cast<unsigned char>(records[offset++]);
    id |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return id;
  }
}

// The table's slot for `hash`: the hash scaled to the table, which need not
// be a power of two.
std::size_t HomeSlot(std::uint32_t hash, std::size_t slot_count) {
  return static_cast<std::size_t>((std::uint64_t{hash} * slot_count) >> 32);
}

// The hash's low byte: HomeSlot places by its high bits.
std::uint8_t Tag(std::uint32_t hash) { return static_cast<std::uint8_t>(hash); }

}  // namespace

bool CleanRecord(const RecordView& record, char* out, CleanedRecord& cleaned) {
  // The callsign is cleaned uncut: one too long for its field must be
  // rejected, since an answer holding a shortened callsign never matches.
  std::string_view callsign =
      DropTrailingBlanks(Clean(record.callsign, kCallsignWidth + 1, true, out));
  if (!CallsignValid(callsign)) return false;
  cleaned.sizes[0] = static_cast<std::uint8_t>(callsign.size());
  cleaned.hashes[0] = CallbookHash(callsign);
  out += callsign.size();
  // The other fields are cut at a character, which takes a look past their
  // widths; the first name alone is upper-cased.
  constexpr std::size_t kWidths[] = {kFirstNameWidth, kMiddleInitialWidth,
                                     kLastNameWidth, kCityWidth, kStateWidth};
  const std::string_view raws[] = {record.first_name, record.middle_initial,
                                   record.last_name, record.city, record.state};
  for (std::size_t i = 0; i < 5; ++i) {
    std::string_view field = DropTrailingBlanks(CutAtCharacter(
        Clean(raws[i], kWidths[i] + kCutLookahead, i == 0, out), kWidths[i]));
    cleaned.sizes[i + 1] = static_cast<std::uint8_t>(field.size());
    cleaned.hashes[i + 1] = CallbookHash(field);
    out += field.size();
  }
  return true;
}

Callbook::AddResult Callbook::Add(const RecordView& record) {
  std::array<char, kCleanedRecordMost> text;
  CleanedRecord cleaned;
  if (!CleanRecord(record, text.data(), cleaned)) return AddResult::kRejected;
  return Insert(cleaned, text.data());
}

void Callbook::Prefetch(const CleanedRecord& record) const {
  for (std::size_t i = 0; i < 5; ++i) {
    dictionaries_[i].Prefetch(record.hashes[i + 1]);
  }
  if (!slots_.empty()) {
    std::size_t home = HomeSlot(record.hashes[0], slots_.size());
    __builtin_prefetch(&slots_[home]);
    __builtin_prefetch(&tags_[home]);
  }
}

Callbook::AddResult Callbook::Insert(const CleanedRecord& record,
                                     const char* text) {
  std::size_t offset = records_.size();
  if (offset + kLargestRecord > kLargestOffset) {
    throw std::length_error("callbook records beyond 4 GiB");
  }
  std::string_view callsign(text, record.sizes[0]);
  text += record.sizes[0];
  std::uint32_t ids[5];
  for (std::size_t i = 0; i < 5; ++i) {
    std::string_view field(text, record.sizes[i + 1]);
    ids[i] = dictionaries_[i].Intern(field, record.hashes[i + 1]);
    text += field.size();
  }
  if ((size_ + 1) * 4 > slots_.size() * 3) {
    Rehash(std::max<std::size_t>(1024, slots_.size() * 2));
  }
  std::uint32_t hash = record.hashes[0];
  std::size_t slot = Probe(callsign, hash);
  records_ += static_cast<char>(callsign.size());
  records_ += callsign;
  for (std::uint32_t each : ids) AppendId(records_, each);
  AddResult result =
      slots_[slot] == kEmpty ? AddResult::kAdded : AddResult::kReplaced;
  slots_[slot] = static_cast<std::uint32_t>(offset + 1);
  tags_[slot] = Tag(hash);
  if (result == AddResult::kAdded) ++size_;
  return result;
}

void Callbook::Reserve(std::size_t records) {
  std::size_t wanted = (size_ + records) * kSlotsPerRecordTimes3 / 3;
  if (wanted > slots_.size()) Rehash(wanted);
  records_.reserve(records_.size() + records * (kLargestRecord / 2));
}

std::optional<RecordView> Callbook::Find(std::string_view callsign) const {
  if (slots_.empty() || callsign.size() > kCallsignWidth) return std::nullopt;
  std::array<char, kCallsignWidth> upper;
  for (std::size_t i = 0; i < callsign.size(); ++i) {
    upper[i] = UpperCaseByte(callsign[i]);
  }
  std::string_view wanted(upper.data(), callsign.size());
  std::size_t slot = Probe(wanted, CallbookHash(wanted));
  if (slots_[slot] == kEmpty) return std::nullopt;
  return ViewAt(slots_[slot] - 1);
}

std::size_t Callbook::Probe(std::string_view callsign,
                            std::uint32_t hash) const {
  std::uint8_t tag = Tag(hash);
  std::size_t slot = HomeSlot(hash, slots_.size());
  for (;; slot = slot + 1 == slots_.size() ? 0 : slot + 1) {
    std::uint32_t entry = slots_[slot];
    if (entry == kEmpty) return slot;
    if (tags_[slot] == tag && CallsignAt(entry - 1) == callsign) return slot;
  }
}

std::string_view Callbook::CallsignAt(std::uint32_t offset) const {
  std::size_t length = static_cast<unsigned char>(records_[offset]);
  return std::string_view(records_).substr(offset + 1, length);
}

RecordView Callbook::ViewAt(std::uint32_t offset) const {
  RecordView record;
  record.callsign = CallsignAt(offset);
  offset += static_cast<std::uint32_t>(1 + record.callsign.size());
  std::string_view* fields[] = {&record.first_name, &record.middle_initial,
                                &record.last_name, &record.city, &record.state};
  for (std::size_t i = 0; i < 5; ++i) {
    *fields[i] = dictionaries_[i].At(ReadId(records_, offset));
  }
  return record;
}

// Each record is placed again from its callsign, read from records_.
void Callbook::Rehash(std::size_t slot_count) {
  std::vector<std::uint32_t> old = std::move(slots_);
  slots_.assign(slot_count, kEmpty);
  tags_.assign(slot_count, 0);
  for (std::uint32_t entry : old) {
    if (entry == kEmpty) continue;
    std::string_view callsign = CallsignAt(entry - 1);
    std::uint32_t hash = CallbookHash(callsign);
    std::size_t slot = Probe(callsign, hash);
    slots_[slot] = entry;
    tags_[slot] = Tag(hash);
  }
}

}  // namespace echoback::callbook
