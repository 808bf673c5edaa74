#include "callbook/record_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace echoback::callbook {
namespace {

constexpr std::uint64_t kLargestKey = std::numeric_limits<std::uint64_t>::max();

struct Record {
  std::uint64_t key;
  RowIds ids;
};

RecordTable Write(const std::vector<Record>& records, RowLayout layout) {
  RecordTableWriter writer(layout, records.size());
  for (const Record& record : records) writer.Append(record.key, record.ids);
  return writer.Finish();
}

// Keys with every kind of gap: none, small ones of one spread, a jump
// past the escape of the block's parameter, and the ends of the key range;
// ids at the largest of their widths, and a field of width 0.
std::vector<Record> Records(std::size_t count, const RowLayout& layout) {
  std::vector<Record> records;
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < count; ++i) {
    RowIds ids;
    for (std::size_t f = 0; f < ids.size(); ++f) {
      std::uint64_t most = (std::uint64_t{1} << layout.widths[f]) - 1;
      ids[f] =
          static_cast<std::uint32_t>(i % 3 == 0 ? most : (i * 7919 + f) & most);
    }
    records.push_back({key, ids});
    key += i % 97 == 96 ? std::uint64_t{1} << 50 : 1 + i % 2 + (i % 5) * 3;
  }
  records.back().key = kLargestKey;
  return records;
}

TEST(RecordTableTest, FindsEveryKeyAndNoOtherAcrossBlockSizes) {
  RowLayout layout;
  layout.widths = {14, 0, 32, 17, 1};
  const std::size_t counts[] = {1,
                                2,
                                RecordTable::kBlockRecords - 1,
                                RecordTable::kBlockRecords,
                                RecordTable::kBlockRecords + 1,
                                5000};
  for (std::size_t count : counts) {
    std::vector<Record> records = Records(count, layout);
    RecordTable table = Write(records, layout);
    ASSERT_EQ(table.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      std::optional<RowIds> ids = table.Find(records[i].key);
      ASSERT_TRUE(ids) << count << " " << i;
      EXPECT_EQ(*ids, records[i].ids) << count << " " << i;
      if (i + 1 < count && records[i + 1].key > records[i].key + 1) {
        EXPECT_FALSE(table.Find(records[i].key + 1)) << count << " " << i;
        EXPECT_FALSE(table.Find(records[i + 1].key - 1)) << count << " " << i;
      }
    }
  }
  EXPECT_FALSE(RecordTable().Find(0));
  RecordTable late = Write({{5, {}}, {9, {}}}, RowLayout());
  EXPECT_FALSE(late.Find(4));
  EXPECT_FALSE(late.Find(10));
  EXPECT_TRUE(late.Find(9));
}

// A reader returns the table's pages as it passes them, from the front,
// and must still read what lies after them.
TEST(RecordTableTest, ReaderGivesEveryRecordInOrder) {
  RowLayout layout = RowLayout::ForSizes({20000, 27, 250000, 40000, 60});
  EXPECT_EQ(layout.widths, (std::array<std::uint8_t, 5>{15, 5, 18, 16, 6}));
  EXPECT_EQ(layout.bits(), 60u);
  std::vector<Record> records = Records(100000, layout);
  RecordTableReader reader(Write(records, layout));
  for (const Record& record : records) {
    ASSERT_FALSE(reader.done());
    ASSERT_EQ(reader.key(), record.key);
    ASSERT_EQ(reader.ids(), record.ids);
    reader.Next();
  }
  EXPECT_TRUE(reader.done());
  EXPECT_TRUE(RecordTableReader(RecordTable()).done());
}

}  // namespace
}  // namespace echoback::callbook
