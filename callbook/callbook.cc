#include "callbook/callbook.h"

#include <algorithm>

#include "callbook/callbook_hash.h"
#include "callbook/callsign_key.h"
#include "callbook/character_cut.h"
#include "text/text.h"

namespace echoback::callbook {

namespace {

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
    // Where char is signed, a byte above 127 would be negative without the cast and fail the wrong
    // comparison.
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte > 126) return false;
  }
  return true;
}

}  // namespace

bool CleanRecord(const RecordView& record, char* out, CleanedRecord& cleaned) {
  // The callsign is cleaned uncut: one too long for its field must be
  // rejected, since an answer holding a shortened callsign never matches.
  std::string_view callsign =
      DropTrailingBlanks(Clean(record.callsign, kCallsignWidth + 1, true, out));
  if (!CallsignValid(callsign)) return false;
  cleaned.sizes[0] = static_cast<std::uint8_t>(callsign.size());
  cleaned.key = PackCallsign(callsign);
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
    cleaned.hashes[i] = CallbookHash(field);
    out += field.size();
  }
  return true;
}

std::optional<FoundRecord> Callbook::Find(std::string_view callsign) const {
  if (callsign.empty() || callsign.size() > kCallsignWidth) return std::nullopt;
  FoundRecord found;
  found.callsign.assign(callsign);
  for (char& c : found.callsign) c = UpperCaseByte(c);
  std::optional<RowIds> ids;
  if (std::optional<std::uint64_t> key = PackCallsign(found.callsign)) {
    ids = packed_.Find(*key);
  } else {
    auto at = std::lower_bound(
        unpacked_.begin(), unpacked_.end(), found.callsign,
        [](const UnpackedRecord& record, std::string_view wanted) {
          return record.callsign() < wanted;
        });
    if (at != unpacked_.end() && at->callsign() == found.callsign) {
      ids = at->ids;
    }
  }
  if (!ids) return std::nullopt;
  std::string_view* fields[] = {&found.first_name, &found.middle_initial,
                                &found.last_name, &found.city, &found.state};
  for (std::size_t i = 0; i < 5; ++i) {
    *fields[i] = dictionaries_[i].At((*ids)[i]);
  }
  return found;
}

}  // namespace echoback::callbook
