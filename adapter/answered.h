// The record of answered copies: which kept copies of requests have their
// answer on disk. A kept copy's name is unique to its request, so it is the
// key (a request's text is not: a user may send the same test twice). The
// name is added, synced, once the answer is on disk and before the import
// lock goes, and looked for before a copy is answered, so that neither a
// release nor a rerun answers a request twice. All of it is done under the
// adapters' lock.
//
// The record is a file of names, one a line. A name is needed only while
// its copy is there: once the file passes kPruneSize, the names whose copy
// is gone are dropped.
#ifndef ECHOBACK_ADAPTER_ANSWERED_H_
#define ECHOBACK_ADAPTER_ANSWERED_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace echoback::adapter {

inline constexpr std::uint64_t kPruneSize = 64 * 1024;

struct AnsweredRecord {
  std::string path;  // the record file
  std::string kept;  // the folder of the kept copies the names are in
};

// True when `name` is in the record. Raises a Failure when the record
// cannot be read.
bool IsAnswered(const AnsweredRecord& record, std::string_view name);

// Adds `name` to the record and syncs it (and its folder when the record is
// new); prunes the record once it is over kPruneSize. Raises a Failure when
// the name cannot be recorded.
void RecordAnswered(const AnsweredRecord& record, std::string_view name);

}  // namespace echoback::adapter

#endif  // ECHOBACK_ADAPTER_ANSWERED_H_
