// The calls the adapter makes on the host's spool folder beyond the core's
// file calls: the export file claimed by a rename, the import file
// published as a second link, a file's links and times, whether the host
// still has a file open for writing (a read lease), and a claimed file
// read on from an offset. Each raises a Failure that names the path and
// the system's reason; every descriptor is opened close-on-exec.
#ifndef ECHOBACK_BPQ_SPOOL_H_
#define ECHOBACK_BPQ_SPOOL_H_

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace echoback::bpq {

// Renames `from` to `to`, never over a file of that name; false when there
// is no `from`, or when `to` is taken (no_replace).
bool MoveIfThere(const std::string& from, const std::string& to);

// Renames `from` to `to`, replacing what is there.
void Move(const std::string& from, const std::string& to);

// Makes `name` a further link of `file`; false when the name is taken.
bool LinkIfAbsent(const std::string& file, const std::string& name);

struct FileState {
  std::uint64_t size;
  unsigned long links;
  std::timespec modified;
  std::timespec accessed;
  unsigned long owner;
};

// Nothing when there is no such file.
std::optional<FileState> StateOf(const std::string& path);

// False when the file system of `path` is mounted without access times
// (noatime): a read leaves no trace there.
bool KeepsAccessTimes(const std::string& path);

// Who may still write a file, as a read lease tells it, taken and given up
// at once: only the file's owner (or root) may take one, and the kernel
// refuses it while any process has the file open for writing.
enum class Writers {
  kNone,
  kSome,
  kNotOwner,  // the lease is not this user's to take
  kUnknown,   // leases are off, or the file system has none
};
Writers WritersOf(const std::string& path);

// The file's bytes from `offset` to its end.
std::string ReadFrom(const std::string& path, std::uint64_t offset);

// The wall clock, as file times are kept.
std::timespec WallClock();

// `time` as the local "YYYYMMDD-HHMMSS.NNNNNNNNN": names made from it sort
// as they were made (but for the hour a clock set back repeats).
std::string Stamp(const std::timespec& time);

}  // namespace echoback::bpq

#endif  // ECHOBACK_BPQ_SPOOL_H_
