#include "callbook/callbook_builder.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace echoback::callbook {

bool CallbookBuilder::Add(const RecordView& record) {
  std::array<char, kCleanedRecordMost> text;
  CleanedRecord cleaned;
  if (!CleanRecord(record, text.data(), cleaned)) return false;
  Insert(cleaned, text.data());
  return true;
}

void CallbookBuilder::PrefetchSlots(const CleanedRecord& record) const {
  for (std::size_t i = 0; i < 5; ++i) {
    dictionaries_[i].PrefetchSlot(record.hashes[i]);
  }
}

void CallbookBuilder::PrefetchTexts(const CleanedRecord& record) const {
  for (std::size_t i = 0; i < 5; ++i) {
    dictionaries_[i].PrefetchText(record.hashes[i]);
  }
}

void CallbookBuilder::Insert(const CleanedRecord& record, const char* text) {
  std::string_view callsign(text, record.sizes[0]);
  text += record.sizes[0];
  RowIds ids;
  for (std::size_t i = 0; i < 5; ++i) {
    std::string_view field(text, record.sizes[i + 1]);
    ids[i] = dictionaries_[i].Intern(field, record.hashes[i]);
    text += field.size();
  }
  ++stored_.back();
  if (record.key) {
    if (pending_.empty()) pending_.reserve(RecordRuns::kRunRecords);
    pending_.push_back({*record.key, ids});
    if (pending_.size() == RecordRuns::kRunRecords) {
      runs_.Add(pending_, Layout(), stored_.size() - 1);
    }
    return;
  }
  Unpacked& unpacked = unpacked_.emplace_back();
  std::memcpy(unpacked.record.text.data(), callsign.data(), callsign.size());
  unpacked.record.size = static_cast<std::uint8_t>(callsign.size());
  unpacked.record.ids = ids;
  unpacked.source = stored_.size() - 1;
}

void CallbookBuilder::EndSource() {
  if (!pending_.empty()) runs_.Add(pending_, Layout(), stored_.size() - 1);
  stored_.push_back(0);
}

RowLayout CallbookBuilder::Layout() const {
  RowIds sizes;
  for (std::size_t i = 0; i < 5; ++i) sizes[i] = dictionaries_[i].size();
  return RowLayout::ForSizes(sizes);
}

std::vector<UnpackedRecord> CallbookBuilder::SortUnpacked(
    std::vector<std::size_t>& first) {
  // Stable, so that of one callsign the record stored last comes last.
  std::stable_sort(unpacked_.begin(), unpacked_.end(),
                   [](const Unpacked& a, const Unpacked& b) {
                     return a.record.callsign() < b.record.callsign();
                   });
  std::vector<UnpackedRecord> sorted;
  for (std::size_t i = 0; i < unpacked_.size(); ++i) {
    if (i == 0 ||
        unpacked_[i - 1].record.callsign() != unpacked_[i].record.callsign()) {
      ++first[unpacked_[i].source];
    }
    if (i + 1 == unpacked_.size() ||
        unpacked_[i + 1].record.callsign() != unpacked_[i].record.callsign()) {
      sorted.push_back(unpacked_[i].record);
    }
  }
  std::vector<Unpacked>().swap(unpacked_);
  return sorted;
}

CallbookBuilder::Built CallbookBuilder::Build() {
  if (!pending_.empty()) runs_.Add(pending_, Layout(), stored_.size() - 1);
  std::vector<KeyedRow>().swap(pending_);
  // The index goes before the merge, so that its memory and the merged
  // table's are never both taken.
  for (CallbookDictionary& dictionary : dictionaries_) dictionary.Finish();
  std::vector<std::size_t> first(stored_.size(), 0);
  Built built;
  built.callbook.packed_ = runs_.Merge(Layout(), first);
  built.callbook.unpacked_ = SortUnpacked(first);
  built.callbook.dictionaries_ = std::move(dictionaries_);
  for (std::size_t source = 0; source < stored_.size(); ++source) {
    built.replaced.push_back(stored_[source] - first[source]);
  }
  return built;
}

}  // namespace echoback::callbook
