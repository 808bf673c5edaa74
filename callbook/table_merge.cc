/*
 * Merges sorted tables through a heap with one entry for each unfinished reader. Step takes the
 * smallest key, drains its rows from the readers that stand on it and appends one row; the caller
 * repeats Step until it gives false, then calls Finish.
 */
#include "callbook/table_merge.h"

#include <algorithm>
#include <utility>

namespace echoback::callbook {

namespace {

std::size_t Records(const std::vector<RecordTable>& tables) {
  std::size_t records = 0;
  for (const RecordTable& table : tables) records += table.size();
  return records;
}

}  // namespace

// The records are counted before the body moves the tables into the readers. The count is an upper
// bound, since a key in several tables gives one row.
TableMerge::TableMerge(std::vector<RecordTable> tables, RowLayout layout)
    : earliest_(tables.size(), 0), writer_(layout, Records(tables)) {
  readers_.reserve(tables.size());
  for (std::size_t i = 0; i < tables.size(); ++i) {
    readers_.emplace_back(std::move(tables[i]));
    if (!readers_[i].done()) heap_.push_back({readers_[i].key(), i});
  }
  std::make_heap(heap_.begin(), heap_.end(), After);
}

// The readers of one key come off the heap earliest first: the last one
// taken gives the row.
bool TableMerge::Step(std::size_t keys) {
  for (; keys > 0 && !heap_.empty(); --keys) {
    std::uint64_t key = heap_.front().key;
    ++earliest_[heap_.front().table];
    RowIds ids;
    // Key 5 in tables 0, 2 and 3 counts for table 0 and leaves `ids` with table 3's row.
    do {
      std::pop_heap(heap_.begin(), heap_.end(), After);
      RecordTableReader& reader = readers_[heap_.back().table];
      ids = reader.ids();
      reader.Next();
      if (reader.done()) {
        heap_.pop_back();
      } else {
        heap_.back().key = reader.key();
        std::push_heap(heap_.begin(), heap_.end(), After);
      }
    } while (!heap_.empty() && heap_.front().key == key);
    writer_.Append(key, ids);
  }
  return !heap_.empty();
}

// Each column takes its own maximum, so the result may equal no single table's layout.
RowLayout WidestLayout(const std::vector<RecordTable>& tables) {
  RowLayout widest;
  for (const RecordTable& table : tables) {
    for (std::size_t i = 0; i < widest.widths.size(); ++i) {
      widest.widths[i] = std::max(widest.widths[i], table.layout().widths[i]);
    }
  }
  return widest;
}

}  // namespace echoback::callbook
