// The distinct field texts of a callbook, each stored once and named by a
// small id in order of first appearance, so that the names and places that
// most records share cost a record one or two bytes each. Id 0 is the empty
// text.
#ifndef ECHOBACK_CALLBOOK_CALLBOOK_DICTIONARY_H_
#define ECHOBACK_CALLBOOK_CALLBOOK_DICTIONARY_H_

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
  }
  std::string_view At(std::uint32_t id) const {
    std::uint32_t start = id == 0 ? 0 : ends_[id - 1];
    return std::string_view(text_).substr(start, ends_[id] - start);
  }
  // Frees what Intern needs to find a text again; the next Intern builds it
  // anew. For a dictionary that is complete.
  void DropIndex();

 private:
  // An entry of the index: beside the id, the text's first seven bytes and
  // its size in the eighth (0xFF for a longer text), so that a probe for a
  // short text never reads text_ and ends_, which miss the cache where the
  // index slot was fetched ahead. Twelve bytes: the index is the largest
  // part of a load's passing memory.
  struct Entry {
    std::uint32_t id = 0;  // 0 for an empty slot
    std::uint32_t head_low = 0;
    std::uint32_t head_high = 0;
  };
  static std::uint64_t Head(std::string_view text);

  void Grow();

  std::string text_;
  // Where each entry ends in text_, the entry of id 0 empty.
  std::vector<std::uint32_t> ends_{0};
  // Open addressing with linear probing by the text's hash, at most half
  // full.
  std::vector<Entry> index_;
};

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_CALLBOOK_DICTIONARY_H_
