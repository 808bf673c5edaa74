#include "callbook/callbook.h"

#include <array>
#include <limits>
#include <stdexcept>

namespace echoback::callbook {

namespace {

constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();

char UpperCase(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Control bytes and 127 are dropped rather than blanked, so that "JO\nHN"
// stays one word; blanks are trimmed after the cut so that a cut inside a
// blank run leaves none at the end.
std::string Clean(std::string_view raw, std::size_t width, bool upper) {
  std::string kept;
  for (char c : raw) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) continue;
    if (byte == ' ' && kept.empty()) continue;
    kept += upper ? UpperCase(c) : c;
  }
  if (kept.size() > width) kept.resize(width);
  kept.erase(kept.find_last_not_of(' ') + 1);
  return kept;
}

bool CallsignValid(std::string_view callsign) {
  if (callsign.empty() || callsign.size() > kCallsignWidth) return false;
  for (char c : callsign) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte > 126) return false;
  }
  return true;
}

std::uint64_t Hash(std::string_view text) {
  std::uint64_t hash = 14695981039346656037u;  // FNV-1a
  for (char c : text) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  }
  return hash;
}

}  // namespace

Callbook::AddResult Callbook::Add(const RecordView& record) {
  // The callsign is cleaned uncut: one too long for its field must be
  // rejected, since an answer holding a shortened callsign never matches.
  std::string callsign = Clean(record.callsign, kCallsignWidth + 1, true);
  if (!CallsignValid(callsign)) return AddResult::kRejected;
  const std::array<std::string, 6> fields = {
      callsign,
      Clean(record.first_name, kFirstNameWidth, true),
      Clean(record.middle_initial, kMiddleInitialWidth, false),
      Clean(record.last_name, kLastNameWidth, false),
      Clean(record.city, kCityWidth, false),
      Clean(record.state, kStateWidth, false)};
  std::size_t offset = text_.size();
  if (offset >= kEmpty - 256) {
    throw std::length_error("callbook text beyond 4 GiB");
  }
  for (const std::string& field : fields) {
    text_ += static_cast<char>(field.size());
    text_ += field;
  }
  if ((size_ + 1) * 2 > slots_.size()) Grow();
  for (std::uint64_t slot = SlotOf(callsign);;
       slot = (slot + 1) & (slots_.size() - 1)) {
    if (slots_[slot] == kEmpty) {
      slots_[slot] = static_cast<std::uint32_t>(offset);
      ++size_;
      return AddResult::kAdded;
    }
    if (ViewAt(slots_[slot]).callsign == callsign) {
      slots_[slot] = static_cast<std::uint32_t>(offset);
      return AddResult::kReplaced;
    }
  }
}

std::optional<RecordView> Callbook::Find(std::string_view callsign) const {
  if (slots_.empty()) return std::nullopt;
  std::string upper(callsign);
  for (char& c : upper) c = UpperCase(c);
  for (std::uint64_t slot = SlotOf(upper); slots_[slot] != kEmpty;
       slot = (slot + 1) & (slots_.size() - 1)) {
    RecordView record = ViewAt(slots_[slot]);
    if (record.callsign == upper) return record;
  }
  return std::nullopt;
}

std::uint64_t Callbook::SlotOf(std::string_view callsign) const {
  return Hash(callsign) & (slots_.size() - 1);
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

// Capacity stays a power of two so that SlotOf can mask.
void Callbook::Grow() {
  std::vector<std::uint32_t> old = std::move(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, kEmpty);
  for (std::uint32_t offset : old) {
    if (offset == kEmpty) continue;
    std::uint64_t slot = SlotOf(ViewAt(offset).callsign);
    while (slots_[slot] != kEmpty) slot = (slot + 1) & (slots_.size() - 1);
    slots_[slot] = offset;
  }
}

}  // namespace echoback::callbook
