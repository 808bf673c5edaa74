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
  std::uint64_t size = text.size() <= kHeadBytes ? text.size() : 0xFF;
  return head | size << 56;
}

std::uint32_t CallbookDictionary::Intern(std::string_view text,
                                         std::uint32_t hash) {
  if (text.empty()) return 0;
  if ((ends_.size() + 1) * 2 > index_.size()) Grow();
  std::uint64_t head = Head(text);
  bool whole = head >> 56 != 0xFF;
  std::size_t mask = index_.size() - 1;
  std::size_t slot = hash & mask;
  for (; index_[slot].id != 0; slot = (slot + 1) & mask) {
    const Entry& entry = index_[slot];
    if (entry.hash == hash && entry.head == head &&
        (whole || At(entry.id) == text)) {
      return entry.id;
    }
  }
  if (text_.size() + text.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("callbook dictionary beyond 4 GiB");
  }
  text_ += text;
  std::uint32_t id = static_cast<std::uint32_t>(ends_.size());
  ends_.push_back(static_cast<std::uint32_t>(text_.size()));
  index_[slot] = {hash, id, head};
  return id;
}

void CallbookDictionary::DropIndex() {
  std::vector<Entry>().swap(index_);
  text_.shrink_to_fit();
  ends_.shrink_to_fit();
}

// A power of two, so that probing can mask. A dropped index is rebuilt from
// the texts; a growing one places its entries again.
void CallbookDictionary::Grow() {
  std::size_t size = 1024;
  while (size < (ends_.size() + 1) * 2) size *= 2;
  std::vector<Entry> old = std::move(index_);
  index_.assign(size, Entry{});
  std::size_t mask = size - 1;
  auto place = [&](const Entry& entry) {
    std::size_t slot = entry.hash & mask;
    while (index_[slot].id != 0) slot = (slot + 1) & mask;
    index_[slot] = entry;
  };
  if (old.empty()) {
    for (std::uint32_t id = 1; id < ends_.size(); ++id) {
      place({CallbookHash(At(id)), id, Head(At(id))});
    }
    return;
  }
  for (const Entry& entry : old) {
    if (entry.id != 0) place(entry);
  }
}

}  // namespace echoback::callbook
