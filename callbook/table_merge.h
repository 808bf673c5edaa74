// A merge of record tables into one: of a key in several tables, the row of
// the latest table, the others dropped as replaced. It is done a part at a
// time, so that a thread can do other work between the parts, and reads
// each table front to back, returning its pages as it passes them.
#ifndef ECHOBACK_CALLBOOK_TABLE_MERGE_H_
#define ECHOBACK_CALLBOOK_TABLE_MERGE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "callbook/record_table.h"

namespace echoback::callbook {

class TableMerge {
 public:
  // Merges `tables`, oldest first, into one laid out by `layout`, which
  // holds every id of theirs. Throws std::bad_alloc.
  TableMerge(std::vector<RecordTable> tables, RowLayout layout);
  // Merges up to `keys` more keys; false once all are merged.
  bool Step(std::size_t keys);
  // The merged table, once Step gave false; the merge is spent.
  RecordTable Finish() { return writer_.Finish(); }
  // earliest()[i]: how many keys so far had table i for their earliest.
  const std::vector<std::size_t>& earliest() const { return earliest_; }

 private:
  struct Head {
    std::uint64_t key;
    std::size_t table;
  };
  // The heap's order: a smaller key first, of one key the earlier table.
  static bool After(const Head& a, const Head& b) {
    return a.key != b.key ? a.key > b.key : a.table > b.table;
  }

  // Invariant: heap_ is a heap of the readers not done, by key, of one key
  // the earliest table first, each beside its reader's key.
  std::vector<RecordTableReader> readers_;
  std::vector<Head> heap_;
  std::vector<std::size_t> earliest_;
  RecordTableWriter writer_;
};

// The layout that holds the ids of every table of `tables`.
RowLayout WidestLayout(const std::vector<RecordTable>& tables);

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_TABLE_MERGE_H_
