#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_commit.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "platform/posix_fd.h"
#include "platform/stop_signals.h"
#include "text/run_failure.h"

namespace echoback {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr int kMaxChannels = 16;

struct Slot {
  bool open = false;
  FileMode mode = FileMode::kInput;
  std::string path;
  UniqueFd fd;  // none while an append waits to create the file
  // Input: the part of the channel's read buffer not yet consumed.
  std::size_t begin = 0;
  std::size_t end = 0;
  bool at_file_end = false;
  // Output: the bytes that reach the file when the channel is closed.
  std::string pending;
  // Append: where the new bytes go.
  AppendPoint append;
};

struct FileTable {
  std::array<Slot, kMaxChannels + 1> slots;  // channel 0 is never used
  std::vector<std::string> written;          // not yet synced
  bool directory_changed = false;
};

// At namespace scope: the table is reached for every line read, and needs no
// guard of a first use. Not constinit: clang 14 cannot constant-initialise
// the std::string members, and the fuzz build uses it.
FileTable file_table;

// In static storage: the run's heap does not grow and shrink with the files
// it opens, so the free-memory figure stays steady through a run.
std::array<std::array<char, kReadChunk>, kMaxChannels + 1> read_buffers;

bool IsDirectory(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

[[noreturn]] void RaiseNotOpen() {
  throw RunFailure(kBadFileNameOrNumber, "channel not open");
}

// Called for every line read: small enough to be inlined, the raising kept
// out of line.
Slot& OpenSlot(Channel channel) {
  if (channel < 1 || channel > kMaxChannels) RaiseNotOpen();
  Slot& slot = file_table.slots[channel];
  if (!slot.open) RaiseNotOpen();
  return slot;
}

void NoteWritten(const std::string& path) {
  auto& written = file_table.written;
  if (std::find(written.begin(), written.end(), path) == written.end()) {
    written.push_back(path);
  }
}

// How an existing file is opened for reading or appending. O_NONBLOCK keeps
// a FIFO of that name from holding the run up. The appending descriptor
// writes at the file's end, so that runs appending to the same file at once
// never overwrite each other.
int ExistingFileFlags(FileMode mode) {
  return mode == FileMode::kInput ? O_RDONLY | O_NONBLOCK : O_RDWR | O_APPEND;
}

// The channel that opening `path` in `mode` takes, or the failure that
// refuses it: 55 when a channel of the run holds the file in a way that
// excludes `mode` (readers may share a file), else 67 when none is free.
struct Claim {
  Channel channel = 0;
  int refusal = 0;
};

Claim ClaimChannel(const std::string& path, FileMode mode) {
  Claim claim;
  for (Channel c = 1; c <= kMaxChannels; ++c) {
    const Slot& slot = file_table.slots[c];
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
  slot.fd = OpenFd(name.c_str(), ExistingFileFlags(mode));
  if (!slot.fd.valid()) {
    if (errno != ENOENT) {
      RaiseSystemFailure(errno, Operation::kOpenExisting, name);
    }
    return 0;
  }
  slot.path = name;
  return claim.channel;
}

// The channel for the file that `name` stands for in the directory, whose
// name goes to `slot`; raises 55 or 67 when none may be had.
Channel ClaimResolvedName(const std::string& name, FileMode mode, Slot& slot) {
  slot.path = Resolve(name);
  Claim claim = ClaimChannel(slot.path, mode);
  if (claim.refusal == kFileAlreadyOpen) {
    throw RunFailure(kFileAlreadyOpen, slot.path + ": already open");
  }
  if (claim.refusal != 0) throw RunFailure(claim.refusal, slot.path);
  return claim.channel;
}

Channel OpenForInput(const std::string& name, Slot& slot) {
  Channel channel = OpenExactName(name, FileMode::kInput, slot);
  if (channel == 0) {
    channel = ClaimResolvedName(name, FileMode::kInput, slot);
    slot.fd = OpenOrRaise(slot.path, ExistingFileFlags(FileMode::kInput),
                          Operation::kOpenExisting);
  }
  if (IsDirectory(slot.fd.get())) {
    RaiseSystemFailure(EISDIR, Operation::kOpenExisting, slot.path);
  }
  return channel;
}

Channel OpenForOutput(const std::string& name, Slot& slot) {
  Channel channel = ClaimResolvedName(name, FileMode::kOutput, slot);
  bool existed = access(slot.path.c_str(), F_OK) == 0;
  slot.fd = OpenOrRaise(slot.path, O_WRONLY | O_CREAT, Operation::kCreate);
  if (!existed) file_table.directory_changed = true;
  NoteWritten(slot.path);
  return channel;
}

Channel OpenForAppend(const std::string& name, Slot& slot) {
  Channel channel = OpenExactName(name, FileMode::kAppend, slot);
  if (channel == 0) {
    channel = ClaimResolvedName(name, FileMode::kAppend, slot);
    // Only a file that is surely missing is left to be created at the
    // close: a failed lookup of an existing file must not let the new bytes
    // overwrite its start.
    struct stat st {};
    if (stat(slot.path.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        RaiseSystemFailure(errno, Operation::kOpenExisting, slot.path);
      }
      return channel;
    }
    if (S_ISDIR(st.st_mode)) {
      RaiseSystemFailure(EISDIR, Operation::kOpenExisting, slot.path);
    }
    slot.fd = OpenOrRaise(slot.path, ExistingFileFlags(FileMode::kAppend),
                          Operation::kOpenExisting);
  }
  slot.append = FindAppendPoint(slot.fd.get(), slot.path);
  return channel;
}

// Hands an output channel's bytes to its file in one write, creating the
// file that an appending channel found missing.
void CommitSlot(Slot& slot) {
  bool created = false;
  if (!slot.fd.valid()) {
    slot.fd = OpenAppendTarget(slot.path, created);
    if (created) file_table.directory_changed = true;
  }
  NoteWritten(slot.path);
  WriteOut(slot.fd.get(), slot.path, slot.pending, slot.append,
           slot.mode == FileMode::kOutput, created);
}

void Release(Slot& slot) { slot = Slot(); }

}  // namespace

Channel OpenFile(const std::string& name, FileMode mode) {
  CheckName(name);
  Slot slot;
  slot.mode = mode;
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
  slot.open = true;
  file_table.slots[channel] = std::move(slot);
  return channel;
}

std::string_view PeekFileBytes(Channel channel) {
  Slot& slot = OpenSlot(channel);
  if (slot.mode != FileMode::kInput) {
    throw RunFailure(kInputPastEnd, slot.path + ": not open for reading");
  }
  if (slot.begin == slot.end && !slot.at_file_end) {
    std::array<char, kReadChunk>& buffer = read_buffers[channel];
    ssize_t n = RetryOnEintr(
        [&] { return read(slot.fd.get(), buffer.data(), buffer.size()); });
    if (n < 0) RaiseSystemFailure(errno, Operation::kTransfer, slot.path);
    slot.begin = 0;
    slot.end = static_cast<std::size_t>(n);
    slot.at_file_end = n == 0;
  }
  return std::string_view(read_buffers[channel].data() + slot.begin,
                          slot.end - slot.begin);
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
  if (fstat(slot.fd.get(), &st) != 0) {
    RaiseSystemFailure(errno, Operation::kTransfer, slot.path);
  }
  return static_cast<std::uint64_t>(st.st_size);
}

void CloseFile(Channel channel) {
  if (channel < 1 || channel > kMaxChannels) return;
  Slot& slot = file_table.slots[channel];
  if (!slot.open) return;
  Slot closing = std::move(slot);
  Release(slot);
  if (closing.mode != FileMode::kInput) {
    StopSignalsHeld held;
    CommitSlot(closing);  // on a failure `closing` takes its descriptor along
  }
  CloseOrRaise(closing.fd, closing.path);
}

void CloseAllFiles() {
  // Dropped work: the descriptors go unchecked, since a close error has
  // nothing left to lose.
  for (Slot& slot : file_table.slots) Release(slot);
}

void DeleteFile(const std::string& path) {
  CheckName(path);
  for (const Slot& slot : file_table.slots) {
    if (slot.open && slot.path == path) {
      throw RunFailure(kFileAlreadyOpen, path + ": open");
    }
  }
  if (IsDirectory(path)) {
    RaiseSystemFailure(EISDIR, Operation::kDelete, path);
  }
  if (unlink(path.c_str()) != 0) {
    RaiseSystemFailure(errno, Operation::kDelete, path);
  }
  file_table.directory_changed = true;
  std::erase(file_table.written, path);
}

bool FileExists(const std::string& name) {
  if (name.empty()) return false;
  std::string path = Resolve(name);
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return !S_ISDIR(st.st_mode);
  if (errno == ENOENT || errno == ENOTDIR) return false;
  RaiseSystemFailure(errno, Operation::kOpenExisting, path);
}

void SyncRunFiles() {
  for (const std::string& path : file_table.written) SyncPath(path);
  file_table.written.clear();
  if (file_table.directory_changed) {
    SyncPath(".");
    file_table.directory_changed = false;
  }
}

}  // namespace echoback
