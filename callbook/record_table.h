// The callbook's records sorted by callsign key, each its key and the
// dictionary ids of its five other fields, in as few bits as a lookup can
// still read quickly. Records go in blocks of kBlockRecords: a block's first
// key stands in an array that a lookup searches, the others are coded as
// gaps from the key before (Rice codes, with a parameter per block), and the
// ids are written in fixed widths, so that a lookup decodes keys of one
// block only and reads its record's row in place.
#ifndef ECHOBACK_CALLBOOK_RECORD_TABLE_H_
#define ECHOBACK_CALLBOOK_RECORD_TABLE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "callbook/mapped_pages.h"

namespace echoback::callbook {

// A record's ids: first name, middle initial, last name, city and state.
using RowIds = std::array<std::uint32_t, 5>;

// How many bits each id of a row takes.
struct RowLayout {
  // The layout for dictionaries of `sizes` ids each.
  static RowLayout ForSizes(const RowIds& sizes);
  unsigned bits() const;

  std::array<std::uint8_t, 5> widths{};
};

class RecordTable {
 public:
  static constexpr std::size_t kBlockRecords = 64;

  RecordTable() = default;
  // A table moved from is empty.
  RecordTable(RecordTable&& other) noexcept { *this = std::move(other); }
  RecordTable& operator=(RecordTable&& other) noexcept {
    layout_ = other.layout_;
    first_keys_ = std::move(other.first_keys_);
    block_bits_ = std::move(other.block_bits_);
    bits_ = std::move(other.bits_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  // The ids of the record of `key`; nullopt when there is none.
  std::optional<RowIds> Find(std::uint64_t key) const;
  std::size_t size() const { return size_; }
  const RowLayout& layout() const { return layout_; }

 private:
  friend class RecordTableWriter;
  friend class RecordTableReader;

  // Reads the row at bit `at`.
  RowIds RowAt(std::uint64_t at) const;
  std::size_t Blocks() const {
    return (size_ + kBlockRecords - 1) / kBlockRecords;
  }
  std::size_t RecordsInBlock(std::size_t block) const;
  std::uint64_t FirstKey(std::size_t block) const {
    return first_keys_.words()[block];
  }
  std::uint64_t BlockBits(std::size_t block) const {
    return block_bits_.words()[block];
  }

  // Invariant: block b holds the records b * kBlockRecords onwards, the last
  // block the rest; word b of first_keys_ is its first key, of block_bits_
  // the bit of bits_ where its rows begin; bits_ is mapped one word past
  // the last bit written, so that a read of 64 bits at any written bit
  // stays inside. All are mapped pages, so that a table freed goes back to
  // the system at once.
  RowLayout layout_;
  MappedPages first_keys_;
  MappedPages block_bits_;
  MappedPages bits_;
  std::size_t size_ = 0;
};

// Writes a table from records given in increasing order of key.
class RecordTableWriter {
 public:
  // Room for up to `most` records laid out by `layout`. Throws
  // std::bad_alloc.
  RecordTableWriter(RowLayout layout, std::size_t most);
  // Adds the record of `key`, which is greater than every key before.
  void Append(std::uint64_t key, const RowIds& ids);
  // The table of the records appended; the writer is spent.
  RecordTable Finish();

 private:
  void WriteBlock();
  void Put(std::uint64_t value, unsigned width);
  void PutGap(std::uint64_t gap, unsigned parameter);

  // Invariant: keys_ and rows_ hold the pending_ records appended since the
  // last block was written, which is block blocks_ - 1; bits_ bits are
  // written, those past the last whole word in partial_, the others in
  // table_.bits_.
  RecordTable table_;
  std::array<std::uint64_t, RecordTable::kBlockRecords> keys_;
  std::array<RowIds, RecordTable::kBlockRecords> rows_;
  std::size_t pending_ = 0;
  std::size_t blocks_ = 0;
  std::uint64_t bits_ = 0;
  std::uint64_t partial_ = 0;
};

// Reads a table's records in order of key, from its first. It takes the
// table and returns its pages to the system as it passes them, so that a
// merge of tables into a new one holds about one copy of the records.
class RecordTableReader {
 public:
  explicit RecordTableReader(RecordTable table);
  bool done() const { return index_ == table_.size_; }
  // The record at hand; not when done().
  std::uint64_t key() const { return key_; }
  RowIds ids() const;
  void Next();

 private:
  void EnterBlock(std::size_t block);

  // Invariant: unless done(), record index_ is at hand, its key key_;
  // gap_at_ is the bit of the next gap of its block, coded with parameter_.
  RecordTable table_;
  std::size_t index_ = 0;
  std::uint64_t key_ = 0;
  std::uint64_t gap_at_ = 0;
  unsigned parameter_ = 0;
  std::size_t released_ = 0;  // bytes of the table returned
};

// A table split by key into segments, so that its segments can be written
// side by side on threads of their own.
class SegmentedTable {
 public:
  SegmentedTable() = default;
  // Segment s holds the keys from bounds[s - 1] (from 0 for s = 0) to
  // bounds[s] (to the last key for the last segment), exclusive.
  SegmentedTable(std::vector<std::uint64_t> bounds,
                 std::vector<RecordTable> segments);

  std::optional<RowIds> Find(std::uint64_t key) const;
  std::size_t size() const;

 private:
  // Invariant: bounds_ is increasing; segments_ is empty, or has one more
  // element than bounds_, each holding only keys of its range.
  std::vector<std::uint64_t> bounds_;
  std::vector<RecordTable> segments_;
};

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_RECORD_TABLE_H_
