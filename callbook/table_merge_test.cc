#include "callbook/table_merge.h"

#include <gtest/gtest.h>

#include <vector>

namespace echoback::callbook {
namespace {

RecordTable Table(
    const std::vector<std::pair<std::uint64_t, std::uint32_t>>& records,
    RowLayout layout) {
  RecordTableWriter writer(layout, records.size());
  for (auto [key, id] : records) writer.Append(key, {id, 0, 0, 0, 0});
  return writer.Finish();
}

// Of a key in several tables the latest table's row is kept and the
// earliest table counted; the merge stops and goes on between its parts,
// and takes rows of a narrower layout into a wider one.
TEST(TableMergeTest, KeepsTheLatestRowAndCountsTheEarliestTable) {
  RowLayout narrow = RowLayout::ForSizes({4, 1, 1, 1, 1});
  RowLayout wide = RowLayout::ForSizes({1000, 1, 1, 1, 1});
  std::vector<RecordTable> tables;
  tables.push_back(Table({{1, 1}, {5, 1}, {9, 1}}, narrow));
  tables.push_back(RecordTable());
  tables.push_back(Table({{5, 2}, {7, 2}}, narrow));
  tables.push_back(Table({{0, 999}, {5, 3}, {9, 3}, {1000000, 3}}, wide));
  RowLayout layout = WidestLayout(tables);
  EXPECT_EQ(layout.widths, wide.widths);
  TableMerge merge(std::move(tables), layout);
  int steps = 1;
  while (merge.Step(2)) ++steps;
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(merge.earliest(), (std::vector<std::size_t>{3, 0, 1, 2}));
  RecordTable merged = merge.Finish();
  ASSERT_EQ(merged.size(), 6u);
  const std::pair<std::uint64_t, std::uint32_t> expected[] = {
      {0, 999}, {1, 1}, {5, 3}, {7, 2}, {9, 3}, {1000000, 3}};
  for (auto [key, id] : expected) {
    ASSERT_TRUE(merged.Find(key)) << key;
    EXPECT_EQ((*merged.Find(key))[0], id) << key;
  }
  EXPECT_FALSE(merged.Find(6));
}

}  // namespace
}  // namespace echoback::callbook
