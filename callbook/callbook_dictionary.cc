#include "callbook/callbook_dictionary.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "callbook/callbook_hash.h"

namespace echoback::callbook {

namespace {

// The bits set in `word`, counted in the word itself: the machines the
// package is built for need not have a counting instruction, and the C
// library's count is a call.
int BitsSet(std::uint64_t word) {
  word -= (word >> 1) & 0x5555555555555555u;
  word = (word & 0x3333333333333333u) + ((word >> 2) & 0x3333333333333333u);
  word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((word * 0x0101010101010101u) >> 56);
}

}  // namespace

std::uint32_t CallbookDictionary::Intern(std::string_view text,
                                         std::uint32_t hash) {
  if (text.empty()) return 0;
  if ((std::size_t{count_} + 1) * 4 > slots_.size() * 3) Grow();
  std::uint8_t tag = Tag(hash);
  std::size_t slot = Home(hash);
  for (; slots_[slot] != 0; slot = slot + 1 == slots_.size() ? 0 : slot + 1) {
    if (tags_[slot] != tag) continue;
    std::size_t at = slots_[slot] - 1;
    if (static_cast<unsigned char>(texts_[at]) == text.size() &&
        std::memcmp(texts_.data() + at + 1, text.data(), text.size()) == 0) {
      return IdAt(at);
    }
  }
  std::size_t at = texts_.size();
  if (at + 1 + text.size() >= std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("callbook dictionary beyond 4 GiB");
  }
  texts_ += static_cast<char>(text.size());
  texts_ += text;
  while (ranks_.size() < (texts_.size() + 63) / 64) {
    ranks_.push_back(ranks_.size() <= at / 64 ? count_ - 1 : count_);
  }
  marks_.resize(ranks_.size());
  marks_[at / 64] |= std::uint64_t{1} << (at % 64);
  slots_[slot] = static_cast<std::uint32_t>(at + 1);
  tags_[slot] = tag;
  return count_++;
}

std::uint32_t CallbookDictionary::IdAt(std::size_t at) const {
  std::uint64_t below = (std::uint64_t{1} << (at % 64)) - 1;
  return ranks_[at / 64] + 1 +
         static_cast<std::uint32_t>(BitsSet(marks_[at / 64] & below));
}

void CallbookDictionary::Finish() {
  std::vector<std::uint32_t>().swap(slots_);
  std::vector<std::uint8_t>().swap(tags_);
  std::vector<std::uint64_t>().swap(marks_);
  std::vector<std::uint32_t>().swap(ranks_);
  starts_.reserve((count_ - 1) / kGroupIds + 1);
  std::size_t at = 0;
  for (std::uint32_t id = 1; id < count_; ++id) {
    if ((id - 1) % kGroupIds == 0) {
      starts_.push_back(static_cast<std::uint32_t>(at));
    }
    at += 1 + static_cast<unsigned char>(texts_[at]);
  }
}

std::string_view CallbookDictionary::At(std::uint32_t id) const {
  if (id == 0) return {};
  std::size_t at = starts_[(id - 1) / kGroupIds];
  for (std::uint32_t before = (id - 1) % kGroupIds; before > 0; --before) {
    at += 1 + static_cast<unsigned char>(texts_[at]);
  }
  return std::string_view(texts_).substr(
      at + 1, static_cast<unsigned char>(texts_[at]));
}

// By half at a time, to at most half full, so that a table is at least
// half full once grown: the texts are placed again from their bytes, whose
// hashes the index does not keep.
void CallbookDictionary::Grow() {
  std::size_t size = std::max<std::size_t>(slots_.size(), 1024);
  while (size < (std::size_t{count_} + 1) * 2) size += size / 2;
  std::vector<std::uint32_t>().swap(slots_);
  std::vector<std::uint8_t>().swap(tags_);
  slots_.resize(size);
  tags_.resize(size);
  for (std::size_t at = 0; at < texts_.size();) {
    std::size_t text_size = static_cast<unsigned char>(texts_[at]);
    std::uint32_t hash =
        CallbookHash(std::string_view(texts_).substr(at + 1, text_size));
    std::size_t slot = Home(hash);
    while (slots_[slot] != 0) slot = slot + 1 == size ? 0 : slot + 1;
    slots_[slot] = static_cast<std::uint32_t>(at + 1);
    tags_[slot] = Tag(hash);
    at += 1 + text_size;
  }
}

}  // namespace echoback::callbook
