// The distinct field texts of a callbook, each stored once and named by a
// small id in order of first appearance, so that the names and places that
// most records share cost a record a few bits each. Id 0 is the empty text.
// Texts lie back to back, each behind a byte of its size; texts are
// interned first and read once the dictionary is finished.
#ifndef ECHOBACK_CALLBOOK_CALLBOOK_DICTIONARY_H_
#define ECHOBACK_CALLBOOK_CALLBOOK_DICTIONARY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace echoback::callbook {

class CallbookDictionary {
 public:
  // The most bytes a text may have.
  static constexpr std::size_t kLongestText = 255;

  // The id of `text` (at most kLongestText bytes) of hash
  // CallbookHash(text), added when new. Throws std::length_error past
  // 4 GiB of texts. Not once finished.
  std::uint32_t Intern(std::string_view text, std::uint32_t hash);
  // Start to fetch what Intern of a text of `hash` reads: first the slot
  // of its hash, later, once that has come, the text the slot names and
  // the marks that tell its id.
  void PrefetchSlot(std::uint32_t hash) const {
    if (slots_.empty()) return;
    std::size_t slot = Home(hash);
    __builtin_prefetch(&slots_[slot]);
    __builtin_prefetch(&tags_[slot]);
  }
  void PrefetchText(std::uint32_t hash) const {
    if (slots_.empty()) return;
    std::size_t slot = Home(hash);
    if (slots_[slot] != 0 && tags_[slot] == Tag(hash)) {
      std::size_t at = slots_[slot] - 1;
      __builtin_prefetch(texts_.data() + at);
      __builtin_prefetch(&marks_[at / 64]);
    }
  }
  // Frees what Intern needs and sets up At.
  void Finish();
  // The text of `id`; once finished.
  std::string_view At(std::uint32_t id) const;
  // How many ids there are, the empty text's included.
  std::uint32_t size() const { return count_; }

 private:
  // Ids whose texts are found from one start, once finished.
  static constexpr std::uint32_t kGroupIds = 16;

  // A text's first slot: its hash scaled to the table, which grows by half
  // at a time; its tag: the hash's low byte, which the scaling barely uses.
  std::size_t Home(std::uint32_t hash) const {
    return static_cast<std::size_t>((std::uint64_t{hash} * slots_.size()) >>
                                    32);
  }
  static std::uint8_t Tag(std::uint32_t hash) {
    return static_cast<std::uint8_t>(hash);
  }
  // The id of the text at byte `at` of texts_: one more than the texts
  // that begin before it.
  std::uint32_t IdAt(std::size_t at) const;
  void Grow();

  // Invariant: count_ ids are given; texts_ holds the texts of ids 1 on, in
  // order, each behind a byte of its size. Until Finish: bit b of marks_
  // is set where a text's size byte is at byte b of texts_, ranks_[w] is
  // how many of them lie before byte w * 64, so that a text's id is known
  // from its place, at 6 bits a 64 bytes of texts instead of 4 bytes a
  // text beside it; slots_ is an
  // open-addressing table of the texts by their hash (one more than the
  // place, 0 for an empty slot; linear probing, at most three quarters
  // full), tags_[s] the tag of slots_[s]'s text, so that most probes
  // decide without reading a text. Once finished: starts_[g] is where the
  // text of id 1 + g * kGroupIds begins.
  std::uint32_t count_ = 1;
  std::string texts_;
  std::vector<std::uint64_t> marks_;
  std::vector<std::uint32_t> ranks_;
  std::vector<std::uint32_t> slots_;
  std::vector<std::uint8_t> tags_;
  std::vector<std::uint32_t> starts_;
};

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_CALLBOOK_DICTIONARY_H_
