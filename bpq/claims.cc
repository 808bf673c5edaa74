/*
 * Takes export files over by renaming them into a folder of claims, and keeps the progress of each
 * in its name: a stamp, "+", and the offset read so far. Claim makes such a name, ClaimedFiles
 * parses the names back in a later run, and ReadUpTo renames as blocks are finished. No other
 * record of progress is kept here.
 */
#include "bpq/claims.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "adapter/failure.h"
#include "adapter/files.h"
#include "bpq/spool.h"

namespace echoback::bpq {

namespace {

constexpr std::size_t kStampLength = 25;  // YYYYMMDD-HHMMSS.NNNNNNNNN
constexpr std::size_t kOffsetDigits = 12;
constexpr std::size_t kMostCallCharacters = 6;

// Accepts just the 38-character names BlockKey makes (25 + 1 + 12) whose offset is digits to the
// end: "000000004096" gives 4096. Other files in the folder are passed over.
std::optional<Claimed> ClaimedOf(const std::string& folder,
                                 std::string_view name) {
  if (name.size() != kStampLength + 1 + kOffsetDigits ||
      name[kStampLength] != '+') {
    return std::nullopt;
  }
  std::string_view digits = name.substr(kStampLength + 1);
  std::uint64_t offset = 0;
  auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), offset);
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return Claimed{folder, std::string(name.substr(0, kStampLength)), offset};
}

}  // namespace

std::string BlockKey(std::string_view stamp, std::uint64_t start) {
  char digits[kOffsetDigits + 1];
  // Padding keeps the width ClaimedOf checks: 4096 becomes "000000004096".
  std::snprintf(digits, sizeof digits, "%012llu",
                static_cast<unsigned long long>(start));
  return std::string(stamp) + "+" + digits;
}

std::string Claimed::Path() const {
  return folder + "/" + BlockKey(stamp, offset);
}

std::string Claimed::KeyAt(std::uint64_t start) const {
  return BlockKey(stamp, start);
}

std::optional<Claimed> Claim(const std::string& export_file,
                             const std::string& folder) {
  if (!adapter::NameExists(export_file)) return std::nullopt;
  adapter::MakeFolder(folder, 0700);
  Claimed claimed{folder, Stamp(WallClock()), 0};
  // The name of an earlier claim is never taken over.
  while (!MoveIfThere(export_file, claimed.Path())) {
    // A failed move means the export file went away or the name was taken; only the second is
    // worth a new stamp.
    if (!adapter::NameExists(export_file)) return std::nullopt;
    claimed.stamp = Stamp(WallClock());
  }
  adapter::SyncFolder(folder);
  return claimed;
}

std::vector<Claimed> ClaimedFiles(const std::string& folder) {
  std::vector<Claimed> files;
  for (const std::string& name : adapter::FolderEntries(folder)) {
    if (std::optional<Claimed> claimed = ClaimedOf(folder, name)) {
      files.push_back(*claimed);
    }
  }
  std::sort(files.begin(), files.end(), [](const Claimed& a, const Claimed& b) {
    // Stamps have a fixed width with the year first, so text order is time order.
    return a.stamp < b.stamp;
  });
  return files;
}

void ReadUpTo(Claimed& claimed, std::uint64_t offset) {
  Claimed next = claimed;
  next.offset = offset;
  Move(claimed.Path(), next.Path());
  // Changed only after the move, so that a Failure thrown there leaves `claimed` naming the old
  // path.
  claimed = next;
  adapter::SyncFolder(claimed.folder);
}

// Only ASCII letters and digits of the sender reach the file name, six at most: "q9abc-12" gives
// "q9abc1".
std::string HeldName(std::string_view key, std::string_view sender) {
  std::string call;
  for (char c : sender) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                 (c >= '0' && c <= '9');
    if (plain && call.size() < kMostCallCharacters) call += c;
  }
  return std::string(key) + "-" + (call.empty() ? "unknown" : call) + ".in";
}

}  // namespace echoback::bpq
