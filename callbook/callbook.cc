#include "callbook/callbook.h"

#include <array>
#include <limits>
#include <stdexcept>

#include "text/text.h"

namespace echoback::callbook {

namespace {

constexpr std::uint64_t kEmpty = 0;
constexpr std::size_t kLargestOffset =
    std::numeric_limits<std::uint32_t>::max();

// Appends `raw` to `text` as a length byte and the cleaned bytes. Control
// bytes and 127 are dropped rather than blanked, so that "JO\nHN" stays one
// word; blanks are trimmed after the cut so that a cut inside a blank run
// leaves none at the end.
void AppendClean(std::string& text, std::string_view raw, std::size_t width,
                 bool upper) {
  std::size_t length_at = text.size();
  text += '\0';
  std::size_t kept = 0;
  for (char c : raw) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127 || (byte == ' ' && kept == 0)) continue;
    if (kept == width) break;
    text += upper ? UpperCaseByte(c) : c;
    ++kept;
  }
  while (kept > 0 && text.back() == ' ') {
    text.pop_back();
    --kept;
  }
  text[length_at] = static_cast<char>(kept);
}

bool CallsignValid(std::string_view callsign) {
  if (callsign.empty() || callsign.size() > kCallsignWidth) return false;
  for (char c : callsign) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte > 126) return false;
  }
  return true;
}

// FNV-1a, folded to 32 bits; never 0, so that a slot holding it is never
// taken for an empty one.
std::uint32_t Hash(std::string_view text) {
  std::uint64_t hash = 14695981039346656037u;
  for (char c : text) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  }
  std::uint32_t folded = static_cast<std::uint32_t>(hash ^ hash >> 32);
  return folded == 0 ? 1 : folded;
}

std::uint32_t SlotHash(std::uint64_t slot) {
  return static_cast<std::uint32_t>(slot >> 32);
}

std::uint32_t SlotOffset(std::uint64_t slot) {
  return static_cast<std::uint32_t>(slot);
}

}  // namespace

Callbook::AddResult Callbook::Add(const RecordView& record) {
  std::size_t offset = text_.size();
  if (offset + 6 * 256 > kLargestOffset) {
    throw std::length_error("callbook text beyond 4 GiB");
  }
  // The callsign is cleaned uncut: one too long for its field must be
  // rejected, since an answer holding a shortened callsign never matches.
  AppendClean(text_, record.callsign, kCallsignWidth + 1, true);
  std::string_view callsign =
      std::string_view(text_).substr(offset + 1, text_.size() - offset - 1);
  if (!CallsignValid(callsign)) {
    text_.resize(offset);
    return AddResult::kRejected;
  }
  AppendClean(text_, record.first_name, kFirstNameWidth, true);
  AppendClean(text_, record.middle_initial, kMiddleInitialWidth, false);
  AppendClean(text_, record.last_name, kLastNameWidth, false);
  AppendClean(text_, record.city, kCityWidth, false);
  AppendClean(text_, record.state, kStateWidth, false);
  if ((size_ + 1) * 2 > slots_.size()) Grow();
  callsign = std::string_view(text_).substr(offset + 1, callsign.size());
  std::uint32_t hash = Hash(callsign);
  std::size_t slot = Probe(callsign, hash);
  AddResult result =
      slots_[slot] == kEmpty ? AddResult::kAdded : AddResult::kReplaced;
  slots_[slot] = std::uint64_t{hash} << 32 | offset;
  if (result == AddResult::kAdded) ++size_;
  return result;
}

std::optional<RecordView> Callbook::Find(std::string_view callsign) const {
  if (slots_.empty()) return std::nullopt;
  std::string upper = UpperCase(callsign);
  std::size_t slot = Probe(upper, Hash(upper));
  if (slots_[slot] == kEmpty) return std::nullopt;
  return ViewAt(SlotOffset(slots_[slot]));
}

std::size_t Callbook::Probe(std::string_view callsign,
                            std::uint32_t hash) const {
  std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    std::uint64_t entry = slots_[slot];
    if (entry == kEmpty) return slot;
    if (SlotHash(entry) == hash &&
        ViewAt(SlotOffset(entry)).callsign == callsign) {
      return slot;
    }
  }
}

RecordView Callbook::ViewAt(std::uint32_t offset) const {
  std::string_view text = text_;
  auto next = [&]() {
    std::size_t length = static_cast<unsigned char>(text[offset]);
    std::string_view field = text.substr(offset + 1, length);
    offset += static_cast<std::uint32_t>(length + 1);
    return field;
  };
  RecordView record;
  record.callsign = next();
  record.first_name = next();
  record.middle_initial = next();
  record.last_name = next();
  record.city = next();
  record.state = next();
  return record;
}

// The capacity stays a power of two so that probing can mask; the stored
// hashes place every slot again without reading text_.
void Callbook::Grow() {
  std::vector<std::uint64_t> old = std::move(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, kEmpty);
  std::size_t mask = slots_.size() - 1;
  for (std::uint64_t entry : old) {
    if (entry == kEmpty) continue;
    std::size_t slot = SlotHash(entry) & mask;
    while (slots_[slot] != kEmpty) slot = (slot + 1) & mask;
    slots_[slot] = entry;
  }
}

}  // namespace echoback::callbook
