#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <utility>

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
constexpr int kMaxChannels = 16;

// While open, an input's unread bytes are [begin, end) of its read buffer.
struct Slot {
  bool open = false;
  FileMode mode = FileMode::kInput;
  std::string path;
  // None while an append waits to create its file, or when the run keeps
  // the file open for blocks already (FinishedBlocks holds it then).
  OpenedFile file;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool at_file_end = false;  // input: the last read found the file's end
  // Output: the bytes that reach the file when the channel is closed.
  std::string pending;
};

// slots[c] is channel c, reading into read_buffers[c]; slots[0] is unused.
struct ChannelTable {
  std::array<Slot, kMaxChannels + 1> slots;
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
  if (channel < 1 || channel > kMaxChannels) RaiseNotOpen();
  Slot& slot = table.slots[channel];
  if (!slot.open) RaiseNotOpen();
  return slot;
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

// The channel that opening `path` in `mode` takes, or the failure that
// refuses it: kFileAlreadyOpen when a channel of the run holds the file in a
// way that excludes `mode` (readers may share a file), else kTooManyFiles
// when none is free.
struct Claim {
  Channel channel = 0;
  int refusal = 0;
};

Claim ClaimChannel(const std::string& path, FileMode mode) {
  Claim claim;
  for (Channel c = 1; c <= kMaxChannels; ++c) {
    const Slot& slot = table.slots[c];
    if (!slot.open) {
      if (claim.channel == 0) claim.channel = c;
    } else if (slot.path == path &&
               (mode != FileMode::kInput || slot.mode != FileMode::kInput)) {
      return Claim{0, kFileAlreadyOpen};
    }
  }
  if (claim.channel == 0) claim.refusal = kTooManyFiles;
  return claim;
}

// Reading and appending mostly name an existing file exactly as given:
// opening it at once spares looking the name up first. The channel taken,
// or 0 with nothing opened when no file has exactly that name or a channel
// holds it: then the name is looked up.
Channel OpenExactName(const std::string& name, FileMode mode, Slot& slot) {
  Claim claim = ClaimChannel(name, mode);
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

Channel ClaimOrRaise(const Slot& slot, FileMode mode) {
  Claim claim = ClaimChannel(slot.path, mode);
  if (claim.refusal == kFileAlreadyOpen) {
    throw RunFailure(kFileAlreadyOpen, slot.path + ": already open");
  }
  if (claim.refusal != 0) throw RunFailure(claim.refusal, slot.path);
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
  return ClaimOrRaise(slot, mode);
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
      Channel channel = ClaimOrRaise(slot, FileMode::kInput);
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

Channel OpenForAppend(const std::string& name, Slot& slot) {
  // A file the run keeps open takes the new block behind those before it.
  if (table.blocks.Keeps(name)) {
    slot.path = name;
    return ClaimOrRaise(slot, FileMode::kAppend);
  }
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

void Release(Slot& slot) { slot = Slot(); }

// The file set aside is not kept for a name the run writes to or deletes.
void LetGoAside(const std::string& path) {
  if (table.aside_path == path) table.aside_fd = UniqueFd();
}

}  // namespace

RunDirectory& TheRunDirectory() { return table.directory; }

Channel OpenFile(const std::string& name, FileMode mode) {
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
  slot.open = true;
  table.slots[channel] = std::move(slot);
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
  slot.open = true;
  table.slots[channel] = std::move(slot);
  return channel;
}

std::string_view PeekFileBytes(Channel channel) {
  Slot& slot = OpenSlot(channel);
  if (slot.mode != FileMode::kInput) {
    throw RunFailure(kInputPastEnd, slot.path + ": not open for reading");
  }
  std::array<char, kReadChunk>& buffer = table.read_buffers[channel];
  if (slot.begin == slot.end && !slot.at_file_end) {
    ssize_t n = RetryOnEintr(
        [&] { return read(slot.file.fd.get(), buffer.data(), buffer.size()); });
    if (n < 0) RaiseSystemFailure(errno, Operation::kTransfer, slot.path);
    slot.begin = 0;
    slot.end = static_cast<std::size_t>(n);
    slot.at_file_end = n == 0;
  }
  return std::string_view(buffer.data() + slot.begin, slot.end - slot.begin);
}

void ConsumeFileBytes(Channel channel, std::size_t n) {
  Slot& slot = OpenSlot(channel);
  slot.begin = std::min(slot.end, slot.begin + n);
}

void WriteFileBytes(Channel channel, std::string_view bytes) {
  Slot& slot = OpenSlot(channel);
  if (slot.mode == FileMode::kInput) {
    throw RunFailure(kBadFileMode, slot.path + ": open for reading");
  }
  slot.pending.append(bytes);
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
  if (channel < 1 || channel > kMaxChannels) return;
  Slot& slot = table.slots[channel];
  if (!slot.open) return;
  Slot closing = std::move(slot);
  Release(slot);
  switch (closing.mode) {
    case FileMode::kInput:
      CloseOrRaise(closing.file.fd, closing.path);
      break;
    case FileMode::kOutput:
      // On a failure `closing` keeps the descriptor, closed as it goes.
      table.blocks.Replace(closing.path, closing.file, closing.pending);
      break;
    case FileMode::kAppend:
      table.blocks.Add(closing.path, closing.file, closing.pending);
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
  for (Slot& slot : table.slots) Release(slot);
  table.aside_fd = UniqueFd();
}

void DeleteFile(const std::string& path) {
  CheckName(path);
  for (const Slot& slot : table.slots) {
    if (slot.open && slot.path == path) {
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
