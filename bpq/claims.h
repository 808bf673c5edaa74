// The export files the adapter has claimed: each renamed away from the
// host's name into the claimed folder as "STAMP+OFFSET", STAMP the local
// time of the claim and OFFSET (12 digits) where its next block starts.
// The host makes a new export file at its next poll, but goes on writing
// into one it had open when it was renamed: a claimed file is read on from
// OFFSET at every run, and removed once the host is done with it and each
// of its blocks is answered or held. The key of a block, STAMP+START, is
// unique to it.
#ifndef ECHOBACK_BPQ_CLAIMS_H_
#define ECHOBACK_BPQ_CLAIMS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace echoback::bpq {

struct Claimed {
  std::string folder;
  std::string stamp;
  std::uint64_t offset;
  std::string Path() const;
  std::string KeyAt(std::uint64_t start) const;
};

// "STAMP+START": the key of the block at START of the file claimed at
// STAMP.
std::string BlockKey(std::string_view stamp, std::uint64_t start);

// Renames `export_file` into `folder` (made when missing) and syncs the
// folder; nothing when there is no export file. Raises a Failure when it
// cannot.
std::optional<Claimed> Claim(const std::string& export_file,
                             const std::string& folder);

// The claimed files in `folder`, the oldest claim first; names of another
// shape are passed over.
std::vector<Claimed> ClaimedFiles(const std::string& folder);

// Renames the file to say that it is read up to `offset`, and syncs the
// folder.
void ReadUpTo(Claimed& claimed, std::uint64_t offset);

// The name a kept copy of the block `key` gets in the held folder:
// "KEY-CALL.in", CALL the sender's letters and digits (at most 6), or
// "unknown".
std::string HeldName(std::string_view key, std::string_view sender);

}  // namespace echoback::bpq

#endif  // ECHOBACK_BPQ_CLAIMS_H_
