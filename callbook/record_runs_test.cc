#include "callbook/record_runs.h"

#include <gtest/gtest.h>

#include <vector>

namespace echoback::callbook {
namespace {

// The first run, of a single key, sets a single bound, and the keys of
// later runs fall on both sides of it. Runs of one source are merged in
// tiers, those of all sources at the end; a later row of a key replaces
// an earlier one within a run, across runs and across sources, and each
// key is counted for the source that gave it first.
TEST(RecordRunsTest, KeepsTheLatestRowOfEachKeyAcrossRunsTiersAndSources) {
  RowLayout layout = RowLayout::ForSizes({1 << 20, 1, 1, 1, 1});
  RecordRuns runs;
  std::vector<KeyedRow> rows;
  auto add = [&](std::uint64_t key, std::uint32_t id, std::size_t source) {
    rows.push_back({key, {id, 0, 0, 0, 0}});
    if (rows.size() == RecordRuns::kRunRecords) runs.Add(rows, layout, source);
  };
  add(500000, 7, 0);
  runs.Add(rows, layout, 0);
  constexpr std::uint32_t kKeys =
      RecordRuns::kRunRecords * RecordRuns::kTierRuns * 2;
  for (std::uint32_t k = 0; k < kKeys; ++k) {
    add(std::uint64_t{k} * 3, k, 1);
    if (k % 2 == 1) add(std::uint64_t{k} * 3, k + 1, 1);
  }
  for (std::uint32_t k = 0; k < kKeys; k += 2) {
    add(std::uint64_t{k} * 3, k + 1, 1);
  }
  runs.Add(rows, layout, 1);
  add(3, 0, 2);
  add(1, 1, 2);
  runs.Add(rows, layout, 2);
  std::vector<std::size_t> first(3, 0);
  SegmentedTable table = runs.Merge(layout, first);
  EXPECT_EQ(first, (std::vector<std::size_t>{1, kKeys, 1}));
  EXPECT_EQ(table.size(), kKeys + 2);
  EXPECT_EQ((*table.Find(500000))[0], 7u);
  EXPECT_EQ((*table.Find(3))[0], 0u);
  EXPECT_EQ((*table.Find(1))[0], 1u);
  for (std::uint32_t k = 2; k < kKeys; k += 97) {
    ASSERT_TRUE(table.Find(std::uint64_t{k} * 3)) << k;
    EXPECT_EQ((*table.Find(std::uint64_t{k} * 3))[0], k + 1) << k;
  }
  EXPECT_EQ((*table.Find(std::uint64_t{kKeys - 1} * 3))[0], kKeys);
  EXPECT_FALSE(table.Find(2));
  EXPECT_FALSE(table.Find(std::uint64_t{kKeys} * 3));
}

}  // namespace
}  // namespace echoback::callbook
