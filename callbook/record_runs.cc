#include "callbook/record_runs.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace echoback::callbook {

namespace {

// Keys merged between two looks for a new run: a fraction of the time the
// loader takes to fill one.
constexpr std::size_t kStepKeys = 2048;

// A row's key and its place among the rows given.
struct KeyAt {
  std::uint64_t key;
  std::uint32_t at;
};

// The rows' keys and places in order of key, rows of one key in the order
// given: a radix sort by 11 bits at a time from the lowest, which keeps
// that order, passing over the digits all keys share (the high ones, for
// callsigns of up to six bytes).
std::vector<KeyAt> SortedKeys(const std::vector<KeyedRow>& rows) {
  constexpr unsigned kDigitBits = 11;
  constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;
  std::vector<KeyAt> sorted(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    sorted[i] = {rows[i].key, static_cast<std::uint32_t>(i)};
  }
  std::vector<KeyAt> spare(rows.size());
  std::vector<std::size_t> starts(kDigits);
  for (unsigned shift = 0; shift < 64 && !rows.empty(); shift += kDigitBits) {
    auto digit = [shift](const KeyAt& entry) {
      return static_cast<std::size_t>(entry.key >> shift) & (kDigits - 1);
    };
    std::fill(starts.begin(), starts.end(), 0);
    for (const KeyAt& entry : sorted) ++starts[digit(entry)];
    if (starts[digit(sorted[0])] == sorted.size()) continue;
    std::size_t start = 0;
    for (std::size_t& count : starts) start += std::exchange(count, start);
    for (const KeyAt& entry : sorted) spare[starts[digit(entry)]++] = entry;
    sorted.swap(spare);
  }
  return sorted;
}

}  // namespace

RecordRuns::~RecordRuns() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (sorter_.joinable()) sorter_.join();
}

void RecordRuns::Add(std::vector<KeyedRow>& rows, RowLayout layout,
                     std::size_t source) {
  {
    std::unique_lock lock(mutex_);
    if (!sorter_.joinable()) sorter_ = std::thread([this] { SortAll(); });
    changed_.wait(lock, [this] { return !waiting_; });
    if (failure_) std::rethrow_exception(failure_);
    job_.swap(rows);
    job_layout_ = layout;
    job_source_ = source;
    waiting_ = true;
  }
  changed_.notify_all();
  rows.reserve(kRunRecords);
}

// Add hands rows over only when none wait, and never touches job_ while
// some do. Between runs the thread merges tiers a part at a time, and
// sleeps only when no merge is due. A failure ends the thread, and the
// next Add or Merge throws it.
void RecordRuns::SortAll() {
  std::unique_lock lock(mutex_);
  bool merging = false;
  while (true) {
    if (!merging) {
      changed_.wait(lock, [this] { return waiting_ || stopping_; });
    }
    if (stopping_) return;
    bool job = waiting_;
    lock.unlock();
    std::exception_ptr failure;
    try {
      if (job) WriteRun(job_, job_layout_, job_source_);
      merging = MergeTiers();
    } catch (...) {
      failure = std::current_exception();
    }
    if (job) job_.clear();
    lock.lock();
    failure_ = failure;
    if (job || failure_) {
      waiting_ = false;
      changed_.notify_all();
    }
    if (failure_) return;
  }
}

// The first run's keys set the ranges of the segments, so that each
// merge at the end takes about as many records, unless the file is
// sorted by callsign.
void RecordRuns::WriteRun(const std::vector<KeyedRow>& rows, RowLayout layout,
                          std::size_t source) {
  std::vector<KeyAt> sorted = SortedKeys(rows);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i + 1 == sorted.size() || sorted[i + 1].key != sorted[i].key) {
      sorted[kept++] = sorted[i];
    }
  }
  sorted.resize(kept);
  if (runs_.empty() && bounds_.empty()) {
    for (std::size_t s = 1; s < kSegments; ++s) {
      std::uint64_t bound = sorted[kept * s / kSegments].key;
      if (bounds_.empty() || bound > bounds_.back()) bounds_.push_back(bound);
    }
  }
  Run run{{}, source, 0};
  auto begin = sorted.begin();
  for (std::size_t s = 0; s <= bounds_.size(); ++s) {
    auto end =
        s == bounds_.size()
            ? sorted.end()
            : std::lower_bound(begin, sorted.end(), bounds_[s],
                               [](const KeyAt& entry, std::uint64_t bound) {
                                 return entry.key < bound;
                               });
    RecordTableWriter writer(layout, static_cast<std::size_t>(end - begin));
    for (; begin != end; ++begin) {
      writer.Append(begin->key, rows[begin->at].ids);
    }
    run.segments.push_back(writer.Finish());
  }
  runs_.push_back(std::move(run));
}

bool RecordRuns::MergeTiers() {
  if (!tiers_) StartTierMerge();
  if (!tiers_) return false;
  TierMerge& merge = *tiers_;
  if (!merge.merging) {
    merge.merging.emplace(MergeOfSegment(merge.first, merge.done.size()));
  }
  if (merge.merging->Step(kStepKeys)) return true;
  merge.done.push_back(merge.merging->Finish());
  merge.merging.reset();
  if (merge.done.size() <= bounds_.size()) return true;
  auto first = runs_.begin() + static_cast<std::ptrdiff_t>(merge.first);
  Run merged{std::move(merge.done), first->source, first->tier + 1};
  *first = std::move(merged);
  runs_.erase(first + 1, first + kTierRuns);
  tiers_.reset();
  return true;
}

// Runs of a tier and source lie side by side, since tiers never rise along
// runs_.
void RecordRuns::StartTierMerge() {
  for (std::size_t first = 0; first + kTierRuns <= runs_.size(); ++first) {
    auto begin = runs_.begin() + static_cast<std::ptrdiff_t>(first);
    if (std::all_of(begin, begin + kTierRuns, [&begin](const Run& run) {
          return run.tier == begin->tier && run.source == begin->source;
        })) {
      tiers_.emplace(TierMerge{first, {}, std::nullopt});
      return;
    }
  }
}

TableMerge RecordRuns::MergeOfSegment(std::size_t first, std::size_t segment) {
  std::vector<RecordTable> tables;
  for (std::size_t run = first; run < first + kTierRuns; ++run) {
    tables.push_back(std::move(runs_[run].segments[segment]));
  }
  RowLayout layout = WidestLayout(tables);
  return TableMerge(std::move(tables), layout);
}

SegmentedTable RecordRuns::Merge(RowLayout layout,
                                 std::vector<std::size_t>& first) {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !waiting_; });
    stopping_ = true;
  }
  changed_.notify_all();
  if (sorter_.joinable()) sorter_.join();
  if (failure_) std::rethrow_exception(failure_);
  while (tiers_ && MergeTiers()) {
  }
  std::size_t segments = bounds_.size() + 1;
  std::vector<std::optional<TableMerge>> merges(segments);
  for (std::size_t s = 0; s < segments; ++s) {
    std::vector<RecordTable> tables;
    for (Run& run : runs_) tables.push_back(std::move(run.segments[s]));
    merges[s].emplace(std::move(tables), layout);
  }
  std::vector<RecordTable> merged(segments);
  std::vector<std::exception_ptr> failures(segments);
  auto merge = [&](std::size_t s) {
    try {
      merges[s]->Step(std::numeric_limits<std::size_t>::max());
      merged[s] = merges[s]->Finish();
    } catch (...) {
      failures[s] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t s = 1; s < segments; ++s) threads.emplace_back(merge, s);
  merge(0);
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  for (std::size_t s = 0; s < segments; ++s) {
    for (std::size_t r = 0; r < runs_.size(); ++r) {
      first[runs_[r].source] += merges[s]->earliest()[r];
    }
  }
  runs_.clear();
  return SegmentedTable(std::move(bounds_), std::move(merged));
}

}  // namespace echoback::callbook
