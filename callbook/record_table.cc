#include "callbook/record_table.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace echoback::callbook {

namespace {

// Bits are numbered from the lowest of word 0 up: bit i is bit i % 64 of
// word i / 64, so that a field is read with shifts of two words.
constexpr unsigned kParameterBits = 6;
// A gap of a quotient below this is coded as that many zeros, a one and the
// parameter's low bits; a larger one as this many zeros and its 64 bits.
constexpr unsigned kEscapeZeros = 32;
constexpr unsigned kLargestGapBits = kEscapeZeros + 64;
// The pages a reader has passed are returned in steps of this many bytes,
// which keeps the system calls of a merge few.
constexpr std::size_t kReleaseStep = 16 << 10;

std::uint64_t Mask(unsigned width) {
  return width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
}

// The 64 bits from bit `at`.
std::uint64_t Window(const std::uint64_t* words, std::uint64_t at) {
  std::uint64_t word = at / 64;
  unsigned shift = at % 64;
  std::uint64_t low = words[word] >> shift;
  return shift == 0 ? low : low | words[word + 1] << (64 - shift);
}

std::uint64_t Read(const std::uint64_t* words, std::uint64_t& at,
                   unsigned width) {
  std::uint64_t value = Window(words, at) & Mask(width);
  at += width;
  return value;
}

std::uint64_t ReadGap(const std::uint64_t* words, std::uint64_t& at,
                      unsigned parameter) {
  std::uint64_t window = Window(words, at);
  if ((window & Mask(kEscapeZeros)) == 0) {
    at += kEscapeZeros;
    return Read(words, at, 64);
  }
  unsigned quotient = static_cast<unsigned>(std::countr_zero(window));
  at += quotient + 1;
  std::uint64_t high = std::uint64_t{quotient} << parameter;
  if (quotient + 1 + parameter > 64) return high | Read(words, at, parameter);
  // The parameter's bits came in the same window, most of the time.
  at += parameter;
  return high | (window >> (quotient + 1) & Mask(parameter));
}

unsigned GapBits(std::uint64_t gap, unsigned parameter) {
  std::uint64_t quotient = gap >> parameter;
  return quotient < kEscapeZeros
             ? static_cast<unsigned>(quotient) + 1 + parameter
             : kLargestGapBits;
}

// The parameter that codes `gaps` in the fewest bits, looked for near the
// width of their median, where it lies for gaps of any one spread.
unsigned BestParameter(const std::uint64_t* gaps, std::size_t count) {
  std::array<std::size_t, 65> widths{};
  for (std::size_t i = 0; i < count; ++i) ++widths[std::bit_width(gaps[i])];
  int middle = 0;
  for (std::size_t below = widths[0]; below <= count / 2;) {
    below += widths[static_cast<std::size_t>(++middle)];
  }
  unsigned best = 0;
  std::uint64_t best_bits = ~std::uint64_t{0};
  for (int candidate = std::max(middle - 2, 0);
       candidate <= std::min(middle + 1, 63); ++candidate) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < count; ++i) {
      bits += GapBits(gaps[i], static_cast<unsigned>(candidate));
    }
    if (bits < best_bits) {
      best_bits = bits;
      best = static_cast<unsigned>(candidate);
    }
  }
  return best;
}

}  // namespace

RowLayout RowLayout::ForSizes(const RowIds& sizes) {
  RowLayout layout;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    layout.widths[i] = static_cast<std::uint8_t>(
        std::bit_width(sizes[i] == 0 ? 0u : sizes[i] - 1));
  }
  return layout;
}

unsigned RowLayout::bits() const {
  unsigned bits = 0;
  for (std::uint8_t width : widths) bits += width;
  return bits;
}

std::optional<RowIds> RecordTable::Find(std::uint64_t key) const {
  const std::uint64_t* first_keys = first_keys_.words();
  const std::uint64_t* after =
      std::upper_bound(first_keys, first_keys + Blocks(), key);
  if (after == first_keys) return std::nullopt;
  std::size_t block = static_cast<std::size_t>(after - first_keys) - 1;
  std::size_t count = RecordsInBlock(block);
  std::uint64_t rows = BlockBits(block);
  std::uint64_t at = rows + count * layout_.bits();
  std::uint64_t current = FirstKey(block);
  std::size_t index = 0;
  if (current != key) {
    unsigned parameter =
        static_cast<unsigned>(Read(bits_.words(), at, kParameterBits));
    while (current < key && ++index < count) {
      current += ReadGap(bits_.words(), at, parameter) + 1;
    }
    if (current != key) return std::nullopt;
  }
  return RowAt(rows + index * layout_.bits());
}

// The fields are taken from one window of 64 bits while it lasts: ids
// are at most 32 bits wide, so a row takes at most three.
RowIds RecordTable::RowAt(std::uint64_t at) const {
  RowIds ids;
  std::uint64_t window = Window(bits_.words(), at);
  unsigned left = 64;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    unsigned width = layout_.widths[i];
    if (width > left) {
      window = Window(bits_.words(), at);
      left = 64;
    }
    ids[i] = static_cast<std::uint32_t>(window & Mask(width));
    window >>= width;
    left -= width;
    at += width;
  }
  return ids;
}

std::size_t RecordTable::RecordsInBlock(std::size_t block) const {
  return std::min(kBlockRecords, size_ - block * kBlockRecords);
}

RecordTableWriter::RecordTableWriter(RowLayout layout, std::size_t most) {
  table_.layout_ = layout;
  std::size_t blocks =
      (most + RecordTable::kBlockRecords - 1) / RecordTable::kBlockRecords;
  std::size_t bits =
      most * (layout.bits() + kLargestGapBits) + blocks * kParameterBits;
  table_.bits_ = MappedPages((bits / 64 + 2) * 8);
  table_.first_keys_ = MappedPages(blocks * 8);
  table_.block_bits_ = MappedPages(blocks * 8);
}

void RecordTableWriter::Append(std::uint64_t key, const RowIds& ids) {
  keys_[pending_] = key;
  rows_[pending_] = ids;
  if (++pending_ == RecordTable::kBlockRecords) WriteBlock();
}

RecordTable RecordTableWriter::Finish() {
  if (pending_ > 0) WriteBlock();
  if (bits_ % 64 != 0) table_.bits_.words()[bits_ / 64] = partial_;
  table_.bits_.ShrinkTo((bits_ / 64 + 2) * 8);
  table_.first_keys_.ShrinkTo(blocks_ * 8);
  table_.block_bits_.ShrinkTo(blocks_ * 8);
  return std::move(table_);
}

// A block: its rows, then the parameter and the gaps of its keys after the
// first, each gap one less than the difference of its keys.
void RecordTableWriter::WriteBlock() {
  table_.first_keys_.words()[blocks_] = keys_[0];
  table_.block_bits_.words()[blocks_] = bits_;
  ++blocks_;
  table_.size_ += pending_;
  for (std::size_t i = 0; i < pending_; ++i) {
    for (std::size_t field = 0; field < rows_[i].size(); ++field) {
      Put(rows_[i][field], table_.layout_.widths[field]);
    }
  }
  if (pending_ > 1) {
    std::array<std::uint64_t, RecordTable::kBlockRecords> gaps;
    for (std::size_t i = 1; i < pending_; ++i) {
      gaps[i - 1] = keys_[i] - keys_[i - 1] - 1;
    }
    unsigned parameter = BestParameter(gaps.data(), pending_ - 1);
    Put(parameter, kParameterBits);
    for (std::size_t i = 0; i + 1 < pending_; ++i) PutGap(gaps[i], parameter);
  }
  pending_ = 0;
}

// Bits gather in partial_ until its word is full, which is then written
// once.
void RecordTableWriter::Put(std::uint64_t value, unsigned width) {
  unsigned filled = bits_ % 64;
  partial_ |= value << filled;
  if (filled + width >= 64) {
    table_.bits_.words()[bits_ / 64] = partial_;
    partial_ = filled == 0 ? 0 : value >> (64 - filled);
  }
  bits_ += width;
}

void RecordTableWriter::PutGap(std::uint64_t gap, unsigned parameter) {
  std::uint64_t quotient = gap >> parameter;
  if (quotient >= kEscapeZeros) {
    Put(0, kEscapeZeros);
    Put(gap, 64);
    return;
  }
  Put(std::uint64_t{1} << quotient, static_cast<unsigned>(quotient) + 1);
  Put(gap & Mask(parameter), parameter);
}

RecordTableReader::RecordTableReader(RecordTable table)
    : table_(std::move(table)) {
  if (!done()) EnterBlock(0);
}

RowIds RecordTableReader::ids() const {
  std::size_t block = index_ / RecordTable::kBlockRecords;
  std::size_t in_block = index_ % RecordTable::kBlockRecords;
  return table_.RowAt(table_.BlockBits(block) +
                      in_block * table_.layout_.bits());
}

void RecordTableReader::Next() {
  if (++index_ == table_.size_) return;
  if (index_ % RecordTable::kBlockRecords == 0) {
    EnterBlock(index_ / RecordTable::kBlockRecords);
  } else {
    key_ += ReadGap(table_.bits_.words(), gap_at_, parameter_) + 1;
  }
}

// Nothing before a block's first bit is read again.
void RecordTableReader::EnterBlock(std::size_t block) {
  key_ = table_.FirstKey(block);
  std::uint64_t rows = table_.BlockBits(block);
  gap_at_ = rows + table_.RecordsInBlock(block) * table_.layout_.bits();
  if (table_.RecordsInBlock(block) > 1) {
    parameter_ = static_cast<unsigned>(
        Read(table_.bits_.words(), gap_at_, kParameterBits));
  }
  std::size_t byte = static_cast<std::size_t>(rows / 8);
  if (byte - released_ >= kReleaseStep) {
    table_.bits_.ReleaseBefore(byte);
    released_ = byte;
  }
}

SegmentedTable::SegmentedTable(std::vector<std::uint64_t> bounds,
                               std::vector<RecordTable> segments)
    : bounds_(std::move(bounds)), segments_(std::move(segments)) {}

std::optional<RowIds> SegmentedTable::Find(std::uint64_t key) const {
  if (segments_.empty()) return std::nullopt;
  auto after = std::upper_bound(bounds_.begin(), bounds_.end(), key);
  return segments_[static_cast<std::size_t>(after - bounds_.begin())].Find(key);
}

std::size_t SegmentedTable::size() const {
  std::size_t size = 0;
  for (const RecordTable& segment : segments_) size += segment.size();
  return size;
}

}  // namespace echoback::callbook
