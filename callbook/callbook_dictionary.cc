#include "callbook/callbook_dictionary.h"

#include <limits>
#include <stdexcept>

#include "callbook/callbook_hash.h"

namespace echoback::callbook {

std::uint32_t CallbookDictionary::Intern(std::string_view text,
                                         std::uint32_t hash) {
  if (text.empty()) return 0;
  std::uint32_t& recent = recent_[hash % recent_.size()];
  if (recent != 0 && At(recent) == text) return recent;
  if ((ends_.size() + 1) * 2 > index_.size()) Grow();
  std::size_t mask = index_.size() - 1;
  std::size_t slot = hash & mask;
  for (; index_[slot] != 0; slot = (slot + 1) & mask) {
    std::uint64_t entry = index_[slot];
    std::uint32_t id = static_cast<std::uint32_t>(entry);
    if (entry >> 32 == hash && At(id) == text) return recent = id;
  }
  if (text_.size() + text.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("callbook dictionary beyond 4 GiB");
  }
  text_ += text;
  std::uint32_t id = static_cast<std::uint32_t>(ends_.size());
  ends_.push_back(static_cast<std::uint32_t>(text_.size()));
  index_[slot] = std::uint64_t{hash} << 32 | id;
  return recent = id;
}

void CallbookDictionary::DropIndex() {
  std::vector<std::uint64_t>().swap(index_);
  text_.shrink_to_fit();
  ends_.shrink_to_fit();
}

// A power of two, so that probing can mask. A dropped index is rebuilt from
// the texts; a growing one places its stored hashes again.
void CallbookDictionary::Grow() {
  std::size_t size = 1024;
  while (size < (ends_.size() + 1) * 2) size *= 2;
  std::vector<std::uint64_t> old = std::move(index_);
  index_.assign(size, 0);
  std::size_t mask = size - 1;
  auto place = [&](std::uint64_t entry) {
    std::size_t slot = (entry >> 32) & mask;
    while (index_[slot] != 0) slot = (slot + 1) & mask;
    index_[slot] = entry;
  };
  if (old.empty()) {
    for (std::uint32_t id = 1; id < ends_.size(); ++id) {
      place(std::uint64_t{CallbookHash(At(id))} << 32 | id);
    }
    return;
  }
  for (std::uint64_t entry : old) {
    if (entry != 0) place(entry);
  }
}

}  // namespace echoback::callbook
