// Records sorted into runs on a thread of their own while the loader goes
// on storing, and merged into one sorted table at the end, on a thread per
// range of keys. A run is kept in the table's own coding, split into the
// ranges the first run's keys set. Between runs the thread merges every
// kTierRuns runs of one tier and source into one of the next tier, a part
// at a time, so that it is always soon ready for the next run and few
// runs, each dense, are left for the end. A merge returns its input's pages
// as it reads them: merging holds about one copy of the records.
#ifndef ECHOBACK_CALLBOOK_RECORD_RUNS_H_
#define ECHOBACK_CALLBOOK_RECORD_RUNS_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "callbook/record_table.h"
#include "callbook/table_merge.h"

namespace echoback::callbook {

// A record waiting for its run.
struct KeyedRow {
  std::uint64_t key;
  RowIds ids;
};

class RecordRuns {
 public:
  static constexpr std::size_t kRunRecords = 8 << 10;
  static constexpr std::size_t kTierRuns = 16;
  static constexpr std::size_t kSegments = 3;

  RecordRuns() = default;
  RecordRuns(const RecordRuns&) = delete;
  RecordRuns& operator=(const RecordRuns&) = delete;
  ~RecordRuns();

  // Takes `rows` (at most kRunRecords, in the order stored, of `source`,
  // their ids within `layout`) to be sorted into a run, in which a later
  // row of a key replaces the earlier; gives `rows` back empty with room
  // for kRunRecords. Throws what the sorting thread threw.
  void Add(std::vector<KeyedRow>& rows, RowLayout layout, std::size_t source);
  // Every run merged into one table laid out by `layout`, holding the
  // latest row of each key; adds 1 to first[s] for each key whose earliest
  // row came from source s. The runs are spent. Throws std::bad_alloc.
  SegmentedTable Merge(RowLayout layout, std::vector<std::size_t>& first);

 private:
  // A run: its segments, one per range of keys, all of one source; a run
  // of tier t holds what kTierRuns runs of tier t - 1 held.
  struct Run {
    std::vector<RecordTable> segments;
    std::size_t source;
    int tier;
  };
  // The merge of the kTierRuns runs from runs_[first], a segment at a time.
  struct TierMerge {
    std::size_t first;
    std::vector<RecordTable> done;
    std::optional<TableMerge> merging;
  };

  void SortAll();
  void WriteRun(const std::vector<KeyedRow>& rows, RowLayout layout,
                std::size_t source);
  // Merges a part of what tiers_ is merging, starting it when kTierRuns
  // runs are due; false when no merge is due.
  bool MergeTiers();
  void StartTierMerge();
  TableMerge MergeOfSegment(std::size_t first, std::size_t segment);

  // Invariant: while waiting_, job_ holds rows given by Add for the
  // sorting thread, of job_layout_ and job_source_. The sorting thread
  // alone touches bounds_, runs_ and tiers_ until it has ended; runs_ is
  // in the order of the rows given, of tiers that never rise along it,
  // and the runs tiers_ merges have only empty segments left, those before
  // the one it merges moved into it.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<KeyedRow> job_;
  RowLayout job_layout_;
  std::size_t job_source_ = 0;
  bool waiting_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::vector<std::uint64_t> bounds_;
  std::vector<Run> runs_;
  std::optional<TierMerge> tiers_;
  std::thread sorter_;
};

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_RECORD_RUNS_H_
