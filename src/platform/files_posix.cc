#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <utility>

#include "platform/channel_slots.h"
#include "platform/file_commit.h"
#include "platform/file_identity.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "platform/files_read.h"
#include "platform/finished_blocks.h"
#include "platform/posix_fd.h"
#include "platform/run_directory.h"
#include "platform/system_failure.h"
#include "text/run_failure.h"

namespace echoback {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// Channel c reads into read_buffers[c].
struct ChannelTable {
  ChannelSlots channels;
  FinishedBlocks blocks{directory};
  FilesRead read;
  // While valid, the file of an input channel set aside unread: the one
  // aside_path named then, of aside_identity.
  std::string aside_path;
  UniqueFd aside_fd;
  FileIdentity aside_identity;
  // Behind the small members, so that these and the start of its listing
  // buffer share a page: a run touches as few pages as it can. `blocks`,
  // constructed before it, only binds a reference to it then.
  RunDirectory directory;
  // In static storage with the table: the run's heap does not grow and
  // shrink with the files it opens, so the free-memory figure stays steady
  // through a run. Aligned to pages, so that a short file's bytes touch one
  // page.
  alignas(4096)
      std::array<std::array<char, kReadChunk>, kMaxChannels + 1> read_buffers;
};

// The process's one channel table: channel numbers, like the directory, the
// files kept open and those read, are the run's own, and a process makes one
// run at a time. At namespace scope, since it is reached for every line read
// and needs no guard of a first use; not constinit, since clang 14 cannot
// constant-initialise its std::string members and the fuzz build uses it.
ChannelTable table;

[[noreturn]] void RaiseNotOpen() {
  throw RunFailure(kBadFileNameOrNumber, "channel not open");
}

// Called for every line read: small enough to be inlined, the raising kept
// out of line.
Slot& OpenSlot(Channel channel) {
  if (!table.channels.IsOpen(channel)) RaiseNotOpen();
  return table.channels[channel];
}

// The regular file just opened on `path` for a slot, its identity taken.
void LookAtSlotFile(Slot& slot) {
  slot.file.identity = LookAtRegular(slot.file.fd.get(), slot.path);
}

// How an existing file is opened for reading or appending. The appending
// descriptor writes at the file's end, so that runs appending to the same
// file at once never overwrite each other.
int ExistingFileFlags(FileMode mode) {
  return (mode == FileMode::kInput ? O_RDONLY : O_RDWR | O_APPEND) |
         kNoWaitFlags;
}

// Reading and appending mostly name an existing file exactly as given:
// opening it at once spares looking the name up first. The channel taken,
// or 0 with nothing opened when no file has exactly that name or a channel
// holds it: then the name is looked up.
Channel OpenExactName(const std::string& name, FileMode mode, Slot& slot) {
  Claim claim = table.channels.ClaimFor(name, mode);
  if (claim.channel == 0) return 0;
  slot.file.fd = OpenFd(name.c_str(), ExistingFileFlags(mode));
  if (!slot.file.fd.valid()) {
    if (errno != ENOENT) {
      RaiseSystemFailure(errno, Operation::kOpenExisting, name);
    }
    return 0;
  }
  slot.path = name;
  return claim.channel;
}

Channel ClaimOrRaise(const std::string& path, FileMode mode) {
  Claim claim = table.channels.ClaimFor(path, mode);
  if (claim.refusal == kFileAlreadyOpen) {
    throw RunFailure(kFileAlreadyOpen, path + ": already open");
  }
  if (claim.refusal != 0) throw RunFailure(claim.refusal, path);
  return claim.channel;
}

// The channel for the file that `name` stands for in the directory, whose
// name goes to `slot`; raises kFileAlreadyOpen or kTooManyFiles when none may
// be had. `missing` tells that the directory's listing holds no such file.
Channel ClaimResolvedName(const std::string& name, FileMode mode, Slot& slot,
                          bool& missing) {
  ResolvedName resolved = table.directory.Resolve(name);
  slot.path = std::move(resolved.path);
  missing = resolved.missing;
  return ClaimOrRaise(slot.path, mode);
}

// A file set aside is read while its name still names it. One that another
// has since replaced, moved away or deleted is not the one to read: the run
// reads and later deletes what the name holds now, so that it never answers
// one file and deletes another.
Channel OpenForInput(const std::string& name, Slot& slot) {
  // What the run finished for the file is read back too.
  table.blocks.WriteAll();
  if (table.aside_fd.valid() && table.aside_path == name) {
    UniqueFd aside = std::move(table.aside_fd);
    if (StillNamed(table.aside_identity, name)) {
      slot.path = name;
      Channel channel = ClaimOrRaise(slot.path, FileMode::kInput);
      slot.file.fd = std::move(aside);
      slot.file.identity = table.aside_identity;
      table.read.Note(slot.path, slot.file.identity);
      return channel;
    }
  }
  Channel channel = OpenExactName(name, FileMode::kInput, slot);
  if (channel == 0) {
    bool missing = false;
    channel = ClaimResolvedName(name, FileMode::kInput, slot, missing);
    slot.file.fd = OpenOrRaise(slot.path, ExistingFileFlags(FileMode::kInput),
                               Operation::kOpenExisting);
  }
  LookAtSlotFile(slot);
  table.read.Note(slot.path, slot.file.identity);
  return channel;
}

Channel OpenForOutput(const std::string& name, Slot& slot) {
  bool missing = false;
  Channel channel = ClaimResolvedName(name, FileMode::kOutput, slot, missing);
  table.blocks.LetGo(slot.path);
  bool existed = !missing && access(slot.path.c_str(), F_OK) == 0;
  // Opened for reading too, as a file appended to: a later block looks for a
  // Ctrl-Z tail that another process may have written meanwhile.
  slot.file.fd = OpenOrRaise(slot.path, O_RDWR | O_CREAT | kNoWaitFlags,
                             Operation::kCreate);
  LookAtSlotFile(slot);
  if (!existed) table.directory.Created(slot.path);
  table.blocks.NoteWritten(slot.path);
  return channel;
}

// A file the run keeps open takes the new block behind those before it:
// the channel needs no more than its name and its buffer. Every message
// opens one twice (its reply and its report entry), so the slot is filled
// in place.
Channel OpenKeptForAppend(const std::string& name) {
  Channel channel = ClaimOrRaise(name, FileMode::kAppend);
  Slot& slot = table.channels[channel];
  slot.mode = FileMode::kAppend;
  slot.path = name;
  slot.pending = table.blocks.TakeBuffer();
  table.channels.MarkOpen(channel);
  return channel;
}

Channel OpenForAppend(const std::string& name, Slot& slot) {
  // Once the directory is listed, the listing tells a missing file without
  // a failed open.
  Channel channel = table.directory.Listed()
                        ? 0
                        : OpenExactName(name, FileMode::kAppend, slot);
  if (channel == 0) {
    bool missing = false;
    channel = ClaimResolvedName(name, FileMode::kAppend, slot, missing);
    if (table.blocks.Keeps(slot.path)) return channel;
    // Only a file that is surely missing is left to be created when its
    // first block is written out: a failed lookup of an existing file must not
    // let the new bytes overwrite its start. The directory's listing is sure;
    // without one, only an open that finds no file is (a directory refuses
    // the open with EISDIR).
    if (missing) return channel;
    slot.file.fd =
        OpenFd(slot.path.c_str(), ExistingFileFlags(FileMode::kAppend));
    if (!slot.file.fd.valid()) {
      if (errno != ENOENT) {
        RaiseSystemFailure(errno, Operation::kOpenExisting, slot.path);
      }
      return channel;
    }
  }
  struct stat st = LookAtOpened(slot.file.fd.get(), slot.path);
  RequireRegular(st, slot.path);
  slot.file.identity = IdentityOf(st);
  slot.file.append = FindAppendPoint(slot.file.fd.get(), st.st_size, slot.path);
  return channel;
}

// The file set aside is not kept for a name the run writes to or deletes.
void LetGoAside(const std::string& path) {
  if (table.aside_path == path) table.aside_fd = UniqueFd();
}

// Out of line, as the failures: a peek mostly finds bytes in the buffer.
[[gnu::noinline]] void Refill(Slot& slot,
                              std::array<char, kReadChunk>& buffer) {
  ssize_t n = RetryOnEintr(
      [&] { return read(slot.file.fd.get(), buffer.data(), buffer.size()); });
  if (n < 0) RaiseSystemFailure(errno, Operation::kTransfer, slot.path);
  slot.begin = 0;
  slot.end = static_cast<std::size_t>(n);
  slot.at_file_end = n == 0;
}

[[noreturn, gnu::noinline]] void RaiseNotForReading(const Slot& slot) {
  throw RunFailure(kInputPastEnd, slot.path + ": not open for reading");
}

}  // namespace

RunDirectory& TheRunDirectory() { return table.directory; }

Channel OpenFile(const std::string& name, FileMode mode) {
  // A name the run keeps a file for passed the check when the file was first
  // opened: it differs from the name checked then in letter case at most.
  if (mode == FileMode::kAppend && table.blocks.Keeps(name)) {
    LetGoAside(name);
    return OpenKeptForAppend(name);
  }
  CheckName(name);
  Slot slot;
  slot.mode = mode;
  if (mode != FileMode::kInput) slot.pending = table.blocks.TakeBuffer();
  Channel channel = 0;
  switch (mode) {
    case FileMode::kInput:
      channel = OpenForInput(name, slot);
      break;
    case FileMode::kOutput:
      channel = OpenForOutput(name, slot);
      break;
    case FileMode::kAppend:
      channel = OpenForAppend(name, slot);
      break;
  }
  if (mode != FileMode::kInput) LetGoAside(slot.path);
  table.channels.Occupy(channel, std::move(slot));
  return channel;
}

Channel OpenInputIfPresent(const std::string& name) {
  CheckName(name);
  Slot slot;
  table.blocks.WriteAll();
  Channel channel = OpenExactName(name, FileMode::kInput, slot);
  if (channel == 0) {
    // A directory that cannot be listed tells no input missing: the run
    // ends as for an input it cannot open, the input left in place.
    if (int error = table.directory.ResolveMissing(name).error; error != 0) {
      RaiseSystemFailure(error, Operation::kOpenExisting, name);
    }
    return FileExists(name) ? OpenFile(name, FileMode::kInput) : 0;
  }
  struct stat st = LookAtOpened(slot.file.fd.get(), name);
  if (S_ISDIR(st.st_mode)) return 0;  // a directory never counts
  RequireRegular(st, name);
  slot.file.identity = IdentityOf(st);
  table.read.Note(name, slot.file.identity);
  table.channels.Occupy(channel, std::move(slot));
  return channel;
}

std::string_view PeekFileBytes(Channel channel) {
  Slot& slot = OpenSlot(channel);
  if (slot.mode != FileMode::kInput) RaiseNotForReading(slot);
  std::array<char, kReadChunk>& buffer = table.read_buffers[channel];
  if (slot.begin == slot.end && !slot.at_file_end) Refill(slot, buffer);
  return std::string_view(buffer.data() + slot.begin, slot.end - slot.begin);
}

void ConsumeFileBytes(Channel channel, std::size_t n) {
  Slot& slot = OpenSlot(channel);
  slot.begin = std::min(slot.end, slot.begin + n);
}

void WriteFileBytes(Channel channel,
                    std::initializer_list<std::string_view> pieces) {
  Slot& slot = OpenSlot(channel);
  if (slot.mode == FileMode::kInput) {
    throw RunFailure(kBadFileMode, slot.path + ": open for reading");
  }
  for (std::string_view piece : pieces) slot.pending.append(piece);
}

FileMode ChannelMode(Channel channel) { return OpenSlot(channel).mode; }

const std::string& ChannelName(Channel channel) {
  return OpenSlot(channel).path;
}

std::uint64_t FileLength(Channel channel) {
  Slot& slot = OpenSlot(channel);
  struct stat st {};
  if (fstat(slot.file.fd.get(), &st) != 0) {
    RaiseSystemFailure(errno, Operation::kTransfer, slot.path);
  }
  return static_cast<std::uint64_t>(st.st_size);
}

std::uint64_t FileLength(const std::string& name) {
  CheckName(name);
  table.blocks.WriteAll();
  // A kept file is measured by its name, as an opening for reading would
  // measure the file the name names now.
  if (table.blocks.Keeps(name)) {
    struct stat st {};
    if (stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      return static_cast<std::uint64_t>(st.st_size);
    }
  }
  Channel channel = OpenFile(name, FileMode::kInput);
  std::uint64_t length = FileLength(channel);
  CloseFile(channel);
  return length;
}

void CloseFile(Channel channel) {
  if (!table.channels.IsOpen(channel)) return;
  Slot& slot = table.channels[channel];
  // The channel is closed whatever comes of its bytes; on a failure the
  // descriptor it still holds goes with it.
  struct Released {
    Channel channel;
    ~Released() { table.channels.Release(channel); }
  } released{channel};
  switch (slot.mode) {
    case FileMode::kInput:
      CloseOrRaise(slot.file.fd, slot.path);
      break;
    case FileMode::kOutput:
      table.blocks.Replace(slot.path, slot.file, slot.pending);
      break;
    case FileMode::kAppend:
      table.blocks.Add(slot.path, slot.file, slot.pending);
      break;
  }
}

void SetAside(Channel channel) {
  Slot& slot = OpenSlot(channel);
  if (slot.mode == FileMode::kInput && slot.end == 0 && !slot.at_file_end) {
    table.aside_path = slot.path;
    table.aside_fd = std::move(slot.file.fd);
    table.aside_identity = slot.file.identity;
  }
  CloseFile(channel);
}

void WriteFinishedBlocks() { table.blocks.WriteAll(); }

void CloseAllFiles() {
  // Dropped work: the descriptors go unchecked, since a close error has
  // nothing left to lose.
  for (Channel c : table.channels.Open()) table.channels.Release(c);
  table.aside_fd = UniqueFd();
}

void DeleteFile(const std::string& path) {
  CheckName(path);
  for (Channel c : table.channels.Open()) {
    if (table.channels[c].path == path) {
      throw RunFailure(kFileAlreadyOpen, path + ": open");
    }
  }
  table.blocks.LetGo(path);
  LetGoAside(path);
  table.read.Delete(path, table.directory);
  table.blocks.Forget(path);
}

// The exact name is looked up first: mostly it is there, and then the
// directory need not be listed.
bool FileExists(const std::string& name) {
  if (name.empty()) return false;
  std::string path = name;
  for (;;) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return !S_ISDIR(st.st_mode);
    if (errno != ENOENT && errno != ENOTDIR) {
      RaiseSystemFailure(errno, Operation::kOpenExisting, path);
    }
    if (path != name) return false;
    path = table.directory.ResolveMissing(name).path;
    if (path == name) return false;
  }
}

void SyncRunFiles() {
  table.blocks.Sync();
  table.directory.Sync();
}

}  // namespace echoback
