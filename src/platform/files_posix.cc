#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_commit.h"
#include "platform/file_identity.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "platform/posix_fd.h"
#include "platform/run_directory.h"
#include "platform/stop_signals.h"
#include "platform/system_failure.h"
#include "text/run_failure.h"

namespace echoback {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// The finished blocks waiting for their files are written out once they
// come to this many bytes.
constexpr std::size_t kWriteChunk = 64 * 1024;
constexpr int kMaxChannels = 16;

// The name a file the run has read is moved to before it is deleted. A name
// with a '+' is none the mailbox's names can be, and one name per directory
// is enough, since the run lock lets one run at a time delete there.
constexpr char kDeletingName[] = "ECHOBACK+DELETE";

struct Slot {
  bool open = false;
  FileMode mode = FileMode::kInput;
  std::string path;
  UniqueFd fd;  // none while an append waits to create the file
  // Append: the file is one the run keeps open; its descriptor is there.
  bool kept = false;
  // Input: the part of the channel's read buffer not yet consumed.
  std::size_t begin = 0;
  std::size_t end = 0;
  bool at_file_end = false;
  // Input and append: the file opened, looked at when it was.
  FileIdentity identity;
  // Output: the bytes that reach the file when the channel is closed.
  std::string pending;
  // Append: where the new bytes go.
  AppendPoint append;
};

// A file the run has written to, kept open to the end of the run: the blocks
// of its closed channels wait in `bytes` and reach the file together, in one
// write. Its end was looked at (the Ctrl-Z tail) when it was first opened.
// Every write-out appends to the file `path` names then, at its end then.
struct KeptFile {
  std::string path;
  UniqueFd fd;  // none while the appended-to file waits to be created
  // The file open on `fd`; learnt at the first check of one the run created.
  std::optional<FileIdentity> identity;
  // Where the next bytes go; its cut and tail together are the file's
  // length as the run last saw it or left it.
  AppendPoint append;
  std::string bytes;
  struct Block {
    std::size_t end;       // in `bytes`
    std::uint64_t number;  // counts the run's finished blocks, all files
  };
  std::vector<Block> blocks;
};

struct FileTable {
  std::array<Slot, kMaxChannels + 1> slots;  // channel 0 is never used
  std::vector<KeptFile> kept;
  std::uint64_t blocks_finished = 0;
  // The buffer of the last block kept, handed to the next output channel:
  // a run of many messages does not grow a buffer anew for each block.
  std::string spare_buffer;
  std::vector<std::string> written;  // not yet synced
  RunDirectory directory;
  // The file of an input channel set aside, unread, for the next opening of
  // its name for input.
  std::string aside_path;
  UniqueFd aside_fd;
  FileIdentity aside_identity;
  // The file last opened for reading under each name: a deletion of the
  // name deletes that file only.
  std::vector<std::pair<std::string, FileIdentity>> read;
};

// At namespace scope: the table is reached for every line read, and needs no
// guard of a first use. Not constinit: clang 14 cannot constant-initialise
// the std::string members, and the fuzz build uses it.
FileTable file_table;

// In static storage: the run's heap does not grow and shrink with the files
// it opens, so the free-memory figure stays steady through a run. Aligned to
// pages, so that a short file's bytes touch one page.
alignas(4096)
    std::array<std::array<char, kReadChunk>, kMaxChannels + 1> read_buffers;

// The regular file just opened on `path` for a slot, its identity taken.
void LookAtSlotFile(Slot& slot) {
  slot.identity = LookAtRegular(slot.fd.get(), slot.path);
}

void NoteRead(const std::string& path, const FileIdentity& identity) {
  for (auto& [name, file] : file_table.read) {
    if (name == path) {
      file = identity;
      return;
    }
  }
  file_table.read.emplace_back(path, identity);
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

KeptFile* FindKept(const std::string& path) {
  for (KeptFile& file : file_table.kept) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

void NoteWritten(const std::string& path) {
  auto& written = file_table.written;
  if (std::find(written.begin(), written.end(), path) == written.end()) {
    written.push_back(path);
  }
}

// How an existing file is opened for reading or appending. The appending
// descriptor writes at the file's end, so that runs appending to the same
// file at once never overwrite each other.
int ExistingFileFlags(FileMode mode) {
  return (mode == FileMode::kInput ? O_RDONLY : O_RDWR | O_APPEND) |
         kNoWaitFlags;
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

Channel ClaimOrRaise(const Slot& slot, FileMode mode) {
  Claim claim = ClaimChannel(slot.path, mode);
  if (claim.refusal == kFileAlreadyOpen) {
    throw RunFailure(kFileAlreadyOpen, slot.path + ": already open");
  }
  if (claim.refusal != 0) throw RunFailure(claim.refusal, slot.path);
  return claim.channel;
}

// The channel for the file that `name` stands for in the directory, whose
// name goes to `slot`; raises 55 or 67 when none may be had. `missing` tells
// that the directory's listing holds no such file.
Channel ClaimResolvedName(const std::string& name, FileMode mode, Slot& slot,
                          bool& missing) {
  ResolvedName resolved = file_table.directory.Resolve(name);
  slot.path = std::move(resolved.path);
  missing = resolved.missing;
  return ClaimOrRaise(slot, mode);
}

// Before a write-out: the blocks go to the file the name names now. A kept
// file that another has moved away, unlinked or put another file in the
// place of keeps the run's earlier blocks, which are synced before it is let
// go; the name's file then takes the blocks (created when there is none).
// A kept file that another has written to since the run did is looked at
// anew, as when it was first opened: its Ctrl-Z tail is cut.
void CheckKept(KeptFile& file) {
  struct stat named {};
  bool same = false;
  if (stat(file.path.c_str(), &named) == 0) {
    if (!file.identity) {
      file.identity = IdentityOf(LookAtOpened(file.fd.get(), file.path));
    }
    same = *file.identity == IdentityOf(named);
  } else if (errno != ENOENT) {
    RaiseSystemFailure(errno, Operation::kTransfer, file.path);
  }
  if (!same) {
    SyncFd(file.fd.get(), file.path);
    CloseOrRaise(file.fd, file.path);
    file.identity.reset();
    file.append = AppendPoint();
  } else if (named.st_size != file.append.cut + static_cast<std::int64_t>(
                                                    file.append.tail.size())) {
    file.append = FindAppendPoint(file.fd.get(), named.st_size, file.path);
  }
}

// Writes out the finished blocks numbered below `below` of one kept file,
// in one write, behind its end; the first write to the file cuts its Ctrl-Z
// tail and, for a file found missing, creates it. The number of the first
// block that did not reach the file whole goes to `lost` before the failure
// is raised.
void WriteKept(KeptFile& file, std::uint64_t below, std::uint64_t& lost) {
  std::size_t count = 0;
  while (count < file.blocks.size() && file.blocks[count].number < below) {
    ++count;
  }
  if (count == 0) return;
  lost = file.blocks[0].number;
  bool created = false;
  if (file.fd.valid()) CheckKept(file);
  if (!file.fd.valid()) {
    file.fd = OpenAppendTarget(file.path, created);
    if (created) {
      file_table.directory.Created(file.path);
    } else {
      // Another has created the file meanwhile: it is looked at now.
      struct stat st = LookAtOpened(file.fd.get(), file.path);
      RequireRegular(st, file.path);
      file.identity = IdentityOf(st);
      file.append = FindAppendPoint(file.fd.get(), st.st_size, file.path);
    }
  }
  NoteWritten(file.path);
  std::vector<std::size_t> ends;
  ends.reserve(count);
  for (std::size_t i = 0; i < count; ++i) ends.push_back(file.blocks[i].end);
  std::size_t length = ends.back();
  std::size_t whole = 0;
  try {
    WriteOut(file.fd.get(), file.path,
             std::string_view(file.bytes).substr(0, length), ends, file.append,
             false, created, whole);
  } catch (...) {
    std::size_t got = 0;
    while (got < count && file.blocks[got].end <= whole) ++got;
    lost = file.blocks[got].number;
    throw;
  }
  file.append = AppendPoint{file.append.cut + static_cast<std::int64_t>(length),
                            std::string()};
  file.bytes.erase(0, length);
  file.blocks.erase(file.blocks.begin(), file.blocks.begin() + count);
  for (KeptFile::Block& block : file.blocks) block.end -= length;
}

// Writes out every kept file's finished blocks, a file at a time in the order
// their oldest blocks were finished, with the stop signals held throughout.
// When a write fails, the blocks finished before the first one lost still
// reach their files, those after it are dropped with every kept file: the
// files end as they would had each block been written as it was finished
// and the run stopped at the failure.
void WriteKeptFiles() {
  std::vector<KeptFile*> order;
  for (KeptFile& file : file_table.kept) {
    if (!file.blocks.empty()) order.push_back(&file);
  }
  if (order.empty()) return;
  std::sort(order.begin(), order.end(), [](KeptFile* a, KeptFile* b) {
    return a->blocks[0].number < b->blocks[0].number;
  });
  StopSignalsHeld held;
  std::uint64_t lost = 0;
  KeptFile* failed = nullptr;
  try {
    for (KeptFile* file : order) {
      failed = file;
      WriteKept(*file, std::numeric_limits<std::uint64_t>::max(), lost);
    }
  } catch (...) {
    for (KeptFile& file : file_table.kept) {
      if (&file == failed) continue;
      try {
        std::uint64_t ignored = 0;
        WriteKept(file, lost, ignored);
      } catch (...) {
        // The failure already on its way is the one the run reports.
      }
    }
    file_table.kept.clear();
    throw;
  }
}

// Writes out what the run finished for `path` and no longer keeps the file
// open: it is read, replaced or deleted now.
void LetGo(const std::string& path) {
  KeptFile* file = FindKept(path);
  if (file == nullptr) return;
  WriteKeptFiles();
  file = FindKept(path);
  if (file == nullptr) return;
  UniqueFd fd = std::move(file->fd);
  file_table.kept.erase(file_table.kept.begin() +
                        (file - file_table.kept.data()));
  if (fd.valid()) CloseOrRaise(fd, path);
}

// The channel's bytes become the newest finished block of its kept file.
void KeepBlock(Slot& slot) {
  KeptFile* file = FindKept(slot.path);
  if (file == nullptr) {
    file = &file_table.kept.emplace_back();
    file->path = slot.path;
    if (slot.fd.valid()) file->identity = slot.identity;
    file->fd = std::move(slot.fd);
    file->append = std::move(slot.append);
  }
  if (file->bytes.empty() && slot.pending.size() >= kWriteChunk) {
    file->bytes.swap(slot.pending);  // a long block is not copied
  } else {
    file->bytes.append(slot.pending);
  }
  file->blocks.push_back({file->bytes.size(), file_table.blocks_finished++});
  slot.pending.clear();
  file_table.spare_buffer.swap(slot.pending);
  if (file->bytes.size() >= kWriteChunk) WriteKeptFiles();
}

// A file set aside is read while its name still names it. One that another
// has since replaced, moved away or deleted is not the one to read: the run
// reads and later deletes what the name holds now, so that it never answers
// one file and deletes another.
Channel OpenForInput(const std::string& name, Slot& slot) {
  // What the run finished for the file is read back too.
  WriteKeptFiles();
  if (file_table.aside_fd.valid() && file_table.aside_path == name) {
    UniqueFd aside = std::move(file_table.aside_fd);
    if (StillNamed(file_table.aside_identity, name)) {
      slot.path = name;
      Channel channel = ClaimOrRaise(slot, FileMode::kInput);
      slot.fd = std::move(aside);
      slot.identity = file_table.aside_identity;
      NoteRead(slot.path, slot.identity);
      return channel;
    }
  }
  Channel channel = OpenExactName(name, FileMode::kInput, slot);
  if (channel == 0) {
    bool missing = false;
    channel = ClaimResolvedName(name, FileMode::kInput, slot, missing);
    slot.fd = OpenOrRaise(slot.path, ExistingFileFlags(FileMode::kInput),
                          Operation::kOpenExisting);
  }
  LookAtSlotFile(slot);
  NoteRead(slot.path, slot.identity);
  return channel;
}

Channel OpenForOutput(const std::string& name, Slot& slot) {
  bool missing = false;
  Channel channel = ClaimResolvedName(name, FileMode::kOutput, slot, missing);
  LetGo(slot.path);
  bool existed = !missing && access(slot.path.c_str(), F_OK) == 0;
  // Opened for reading too, as a file appended to: a later block looks for a
  // Ctrl-Z tail that another process may have written meanwhile.
  slot.fd = OpenOrRaise(slot.path, O_RDWR | O_CREAT | kNoWaitFlags,
                        Operation::kCreate);
  LookAtSlotFile(slot);
  if (!existed) file_table.directory.Created(slot.path);
  NoteWritten(slot.path);
  return channel;
}

Channel OpenForAppend(const std::string& name, Slot& slot) {
  // A file the run keeps open takes the new block behind those before it.
  if (FindKept(name) != nullptr) {
    slot.path = name;
    slot.kept = true;
    return ClaimOrRaise(slot, FileMode::kAppend);
  }
  // Once the directory is listed, the listing tells a missing file without
  // a failed open.
  Channel channel = file_table.directory.Listed()
                        ? 0
                        : OpenExactName(name, FileMode::kAppend, slot);
  if (channel == 0) {
    bool missing = false;
    channel = ClaimResolvedName(name, FileMode::kAppend, slot, missing);
    if (FindKept(slot.path) != nullptr) {
      slot.kept = true;
      return channel;
    }
    // Only a file that is surely missing is left to be created when its
    // first block is written out: a failed lookup of an existing file must not
    // let the new bytes overwrite its start. The directory's listing is sure;
    // without one, only an open that finds no file is (a directory refuses
    // the open with EISDIR).
    if (missing) return channel;
    slot.fd = OpenFd(slot.path.c_str(), ExistingFileFlags(FileMode::kAppend));
    if (!slot.fd.valid()) {
      if (errno != ENOENT) {
        RaiseSystemFailure(errno, Operation::kOpenExisting, slot.path);
      }
      return channel;
    }
  }
  struct stat st = LookAtOpened(slot.fd.get(), slot.path);
  RequireRegular(st, slot.path);
  slot.identity = IdentityOf(st);
  slot.append = FindAppendPoint(slot.fd.get(), st.st_size, slot.path);
  return channel;
}

// Hands a replacing channel's bytes to its file in one write, the file then
// kept open for the blocks appended to it. From then on the descriptor
// appends: bytes written behind an end that another process has moved since
// would leave a hole of NUL bytes.
void ReplaceWith(Slot& slot) {
  NoteWritten(slot.path);
  std::size_t whole = 0;
  {
    StopSignalsHeld held;
    WriteOut(slot.fd.get(), slot.path, slot.pending, {slot.pending.size()},
             AppendPoint(), true, false, whole);
  }
  if (fcntl(slot.fd.get(), F_SETFL, O_APPEND) != 0) {
    RaiseSystemFailure(errno, Operation::kTransfer, slot.path);
  }
  KeptFile& file = file_table.kept.emplace_back();
  file.path = slot.path;
  file.fd = std::move(slot.fd);
  file.identity = slot.identity;
  file.append.cut = static_cast<std::int64_t>(slot.pending.size());
}

void Release(Slot& slot) { slot = Slot(); }

// Deletes the file that `path` names when it is the file the run read, and
// leaves no moment in which another put in its place would be deleted
// instead: the name's file is first moved to the run's own name, looked at
// there and deleted only when it is the one read. Another file goes back to
// its name, unless yet another has taken the name meanwhile (then it stays
// under the run's name, for the operator), and the deletion fails with 53,
// as for a file that is gone.
void DeleteFileRead(const std::string& path, const FileIdentity& read) {
  if (rename(path.c_str(), kDeletingName) != 0) {
    RaiseSystemFailure(errno, Operation::kDelete, path);
  }
  file_table.directory.Changed();
  struct stat st {};
  int error = 0;
  if (stat(kDeletingName, &st) != 0) {
    error = errno;
  } else if (IdentityOf(st) != read) {
    error = ENOENT;
  } else if (unlink(kDeletingName) == 0) {
    return;
  } else {
    error = errno;
  }
  // A file system without the no-replace rename has the plain one.
  if (renameat2(AT_FDCWD, kDeletingName, AT_FDCWD, path.c_str(),
                RENAME_NOREPLACE) != 0 &&
      errno == EINVAL) {
    rename(kDeletingName, path.c_str());
  }
  if (error == ENOENT) {
    throw RunFailure(kFileNotFound, path + ": not the file read");
  }
  RaiseSystemFailure(error, Operation::kDelete, path);
}

// The file set aside is not kept for a name the run writes to or deletes.
void LetGoAside(const std::string& path) {
  if (file_table.aside_path == path) file_table.aside_fd = UniqueFd();
}

}  // namespace

RunDirectory& TheRunDirectory() { return file_table.directory; }

Channel OpenFile(const std::string& name, FileMode mode) {
  CheckName(name);
  Slot slot;
  slot.mode = mode;
  if (mode != FileMode::kInput) slot.pending.swap(file_table.spare_buffer);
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
  file_table.slots[channel] = std::move(slot);
  return channel;
}

Channel OpenInputIfPresent(const std::string& name) {
  CheckName(name);
  Slot slot;
  WriteKeptFiles();
  Channel channel = OpenExactName(name, FileMode::kInput, slot);
  if (channel == 0) {
    // A directory that cannot be listed tells no input missing: the run
    // ends as for an input it cannot open, the input left in place.
    if (int error = file_table.directory.ResolveMissing(name).error;
        error != 0) {
      RaiseSystemFailure(error, Operation::kOpenExisting, name);
    }
    return FileExists(name) ? OpenFile(name, FileMode::kInput) : 0;
  }
  struct stat st = LookAtOpened(slot.fd.get(), name);
  if (S_ISDIR(st.st_mode)) return 0;  // a directory never counts
  RequireRegular(st, name);
  slot.identity = IdentityOf(st);
  NoteRead(name, slot.identity);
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

std::uint64_t FileLength(const std::string& name) {
  CheckName(name);
  WriteKeptFiles();
  // A kept file is measured by its name, as an opening for reading would
  // measure the file the name names now.
  if (FindKept(name) != nullptr) {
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
  Slot& slot = file_table.slots[channel];
  if (!slot.open) return;
  Slot closing = std::move(slot);
  Release(slot);
  switch (closing.mode) {
    case FileMode::kInput:
      CloseOrRaise(closing.fd, closing.path);
      break;
    case FileMode::kOutput:
      ReplaceWith(closing);  // on a failure `closing` takes its descriptor
      break;
    case FileMode::kAppend:
      KeepBlock(closing);
      break;
  }
}

void SetAside(Channel channel) {
  Slot& slot = OpenSlot(channel);
  if (slot.mode == FileMode::kInput && slot.end == 0 && !slot.at_file_end) {
    file_table.aside_path = slot.path;
    file_table.aside_fd = std::move(slot.fd);
    file_table.aside_identity = slot.identity;
  }
  CloseFile(channel);
}

void WriteFinishedBlocks() { WriteKeptFiles(); }

void CloseAllFiles() {
  // Dropped work: the descriptors go unchecked, since a close error has
  // nothing left to lose.
  for (Slot& slot : file_table.slots) Release(slot);
  file_table.aside_fd = UniqueFd();
}

void DeleteFile(const std::string& path) {
  CheckName(path);
  for (const Slot& slot : file_table.slots) {
    if (slot.open && slot.path == path) {
      throw RunFailure(kFileAlreadyOpen, path + ": open");
    }
  }
  LetGo(path);
  LetGoAside(path);
  auto read =
      std::find_if(file_table.read.begin(), file_table.read.end(),
                   [&](const auto& entry) { return entry.first == path; });
  if (read != file_table.read.end()) {
    DeleteFileRead(path, read->second);
    file_table.read.erase(read);
  } else if (unlink(path.c_str()) != 0) {  // EISDIR for a directory
    RaiseSystemFailure(errno, Operation::kDelete, path);
  }
  file_table.directory.Changed();
  std::erase(file_table.written, path);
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
    path = file_table.directory.ResolveMissing(name).path;
    if (path == name) return false;
  }
}

void SyncRunFiles() {
  WriteKeptFiles();
  try {
    // Kept files are synced and closed on their own descriptors.
    while (!file_table.written.empty()) {
      const std::string& path = file_table.written.front();
      if (KeptFile* file = FindKept(path)) {
        if (file->fd.valid()) {
          SyncFd(file->fd.get(), path);
          CloseOrRaise(file->fd, path);
        }
        file_table.kept.erase(file_table.kept.begin() +
                              (file - file_table.kept.data()));
      } else {
        SyncPath(path);
      }
      file_table.written.erase(file_table.written.begin());
    }
  } catch (...) {
    file_table.kept.clear();
    throw;
  }
  file_table.kept.clear();  // every one was written to, and is closed now
  file_table.directory.Sync();
}

}  // namespace echoback
