// The distinct field texts of a callbook, each stored once and named by a
// small id in order of first appearance, so that the names and places that
// most records share cost a record one or two bytes each. Id 0 is the empty
// text.
#ifndef ECHOBACK_CALLBOOK_CALLBOOK_DICTIONARY_H_
#define ECHOBACK_CALLBOOK_CALLBOOK_DICTIONARY_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace echoback::callbook {

class CallbookDictionary {
 public:
  // The id of `text` of hash CallbookHash(text), added when new. Throws
  // std::length_error past 4 GiB of text.
  std::uint32_t Intern(std::string_view text, std::uint32_t hash);
  // Starts to fetch what Intern of a text of `hash` reads first, so that the
  // fetches of several texts overlap.
  void Prefetch(std::uint32_t hash) const {
    if (!index_.empty()) {
      __builtin_prefetch(&index_[hash & (index_.size() - 1)]);
    }
    std::uint32_t recent = recent_[hash % recent_.size()];
    if (recent != 0) __builtin_prefetch(&ends_[recent - 1]);
  }
  std::string_view At(std::uint32_t id) const {
    std::uint32_t start = id == 0 ? 0 : ends_[id - 1];
    return std::string_view(text_).substr(start, ends_[id] - start);
  }
  // Frees what Intern needs to find a text again; the next Intern builds it
  // anew. For a dictionary that is complete.
  void DropIndex();

 private:
  void Grow();

  std::string text_;
  // Where each entry ends in text_, the entry of id 0 empty.
  std::vector<std::uint32_t> ends_{0};
  // Open addressing with linear probing: a slot is 0 when empty, else the
  // text's hash in the upper half and its id in the lower.
  std::vector<std::uint64_t> index_;
  // The id last interned for each value of a hash's low bits. The texts of
  // most records are the few most frequent ones, which this finds without a
  // miss of the cache on index_.
  std::array<std::uint32_t, 4096> recent_{};
};

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_CALLBOOK_DICTIONARY_H_
