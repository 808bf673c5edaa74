/*
 * Interning runs in three steps: Intern probes the index from the caller's hash, compares packed
 * heads before it reads any stored text, and appends an unknown text to text_ with its end in
 * ends_. An id is a position in ends_, so it stays valid when Grow or DropIndex throws the index
 * away.
 */
#include "callbook/callbook_dictionary.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "callbook/callbook_hash.h"

namespace echoback::callbook {

std::uint64_t CallbookDictionary::Head(std::string_view text) {
  constexpr std::size_t kHeadBytes = 7;
  std::uint64_t head = 0;
  std::memcpy(&head, text.data(), std::min(text.size(), kHeadBytes));
  // JOHNSON gets size 7 and JOHNSONS 0xFF, so their heads differ although the seven bytes agree.
  std::uint64_t size = text.size() <= kHeadBytes ? text.size() : 0xFF;
  return head | size << 56;
}

std::uint32_t CallbookDictionary::Intern(std::string_view text,
                                         std::uint32_t hash) {
  if (text.empty()) return 0;
  // Also makes the first index, without which the mask below would wrap. With 1024 slots, growth
  // comes once ends_ holds 512 entries.
  if ((ends_.size() + 1) * 2 > index_.size()) Grow();
  std::uint64_t head = Head(text);
  bool whole = head >> 56 != 0xFF;
  std::size_t mask = index_.size() - 1;
  std::size_t slot = hash & mask;
  for (; index_[slot].id != 0; slot = (slot + 1) & mask) {
    const Entry& entry = index_[slot];
    if (entry.head_low == static_cast<std::uint32_t>(head) &&
        entry.head_high == head >> 32 && (whole || At(entry.id) == text)) {
      return entry.id;
    }
  }
  // Checked before anything is appended, so a throw leaves the texts and ids as they were.
  if (text_.size() + text.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("callbook dictionary beyond 4 GiB");
  }
  text_ += text;
  std::uint32_t id = static_cast<std::uint32_t>(ends_.size());
  ends_.push_back(static_cast<std::uint32_t>(text_.size()));
  index_[slot] = {id, static_cast<std::uint32_t>(head),
                  static_cast<std::uint32_t>(head >> 32)};
  return id;
}

void CallbookDictionary::DropIndex() {
  std::vector<Entry>().swap(index_);
  text_.shrink_to_fit();
  ends_.shrink_to_fit();
}

// A power of two, so that probing can mask. The entries are placed again
// from the texts, whose hashes the index does not keep.
void CallbookDictionary::Grow() {
  std::size_t size = 1024;
  while (size < (ends_.size() + 1) * 2) size *= 2;
  // Frees the old slots first, so that both indexes never take memory together.
  std::vector<Entry>().swap(index_);
  index_.resize(size);
  std::size_t mask = size - 1;
  // Id 0 marks an empty slot and is never placed. Stored texts are distinct, so no comparison is
  // needed.
  for (std::uint32_t id = 1; id < ends_.size(); ++id) {
    std::string_view text = At(id);
    std::size_t slot = CallbookHash(text) & mask;
    while (index_[slot].id != 0) slot = (slot + 1) & mask;
    std::uint64_t head = Head(text);
    index_[slot] = {id, static_cast<std::uint32_t>(head),
                    static_cast<std::uint32_t>(head >> 32)};
  }
}

}  // namespace echoback::callbook
