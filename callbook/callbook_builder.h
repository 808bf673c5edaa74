// Building a callbook from records in the order they were read, a later
// record of a callsign in place of the earlier ones. The storing thread
// interns the fields' texts and hands the records on, a run at a time, to
// be sorted and merged (record_runs.h): a build holds about one copy of
// the records at any time, beside the dictionaries and the index that
// interns their texts.
#ifndef ECHOBACK_CALLBOOK_CALLBOOK_BUILDER_H_
#define ECHOBACK_CALLBOOK_CALLBOOK_BUILDER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "callbook/callbook.h"
#include "callbook/callbook_dictionary.h"
#include "callbook/record_runs.h"
#include "callbook/record_table.h"

namespace echoback::callbook {

class CallbookBuilder {
 public:
  // What Build gives: the callbook, and for each source (the records before
  // the first EndSource, those up to the next, and so on, those after the
  // last one included) how many of its records replaced an earlier record
  // of their callsign, of the same source or an earlier one.
  struct Built {
    Callbook callbook;
    std::vector<std::size_t> replaced;
  };

  // Cleans and stores `record`; false, storing nothing, when CleanRecord
  // refuses it.
  bool Add(const RecordView& record);
  // Stores a record CleanRecord wrote at `text`. Throws std::length_error
  // past 4 GiB of a field's texts, std::bad_alloc when memory runs out.
  void Insert(const CleanedRecord& record, const char* text);
  // Start to fetch what Insert of `record` reads, so that a loader
  // inserting records one after another can overlap their fetches: the
  // slots of its texts' indexes first, some records later the texts.
  void PrefetchSlots(const CleanedRecord& record) const;
  void PrefetchTexts(const CleanedRecord& record) const;
  // Ends a source of records: a file of the callbook.
  void EndSource();
  // The callbook of every record stored; the builder is spent.
  Built Build();

 private:
  struct Unpacked {
    UnpackedRecord record;
    std::size_t source;
  };

  RowLayout Layout() const;
  // Sorts the unpacked records into the callbook's, adding 1 to first[s]
  // for each callsign seen first in source s.
  std::vector<UnpackedRecord> SortUnpacked(std::vector<std::size_t>& first);

  // Invariant: every record stored is in pending_, runs_ or unpacked_, and
  // counted in stored_[its source]; pending_ are of the last source, which
  // is stored_.size() - 1.
  std::array<CallbookDictionary, 5> dictionaries_;
  std::vector<KeyedRow> pending_;
  RecordRuns runs_;
  std::vector<Unpacked> unpacked_;
  std::vector<std::size_t> stored_{0};
};

}  // namespace echoback::callbook

#endif  // ECHOBACK_CALLBOOK_CALLBOOK_BUILDER_H_
