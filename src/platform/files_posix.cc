#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/posix_fd.h"
#include "text/run_failure.h"
#include "text/text.h"

namespace echoback {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr int kMaxChannels = 16;
constexpr std::size_t kCtrlZWindow = 128;
constexpr char kCtrlZ = 26;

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
  // Append: where the new bytes go, and the old bytes from there to the end,
  // which a failed write puts back.
  off_t cut = 0;
  std::string tail;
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

// Names live in the current directory and hold none of the bytes that the
// mailbox's file system forbids; a directory part is refused as well.
void CheckName(const Text& name) {
  if (name.empty()) throw RunFailure(kBadFileName, "empty file name");
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    unsigned char first = static_cast<unsigned char>(name[0]) | 0x20;
    if (c == ':' && i == 1 && first >= 'a' && first <= 'z') {
      throw RunFailure(kDeviceUnavailable, name + ": no such drive");
    }
    if (c < 32 || std::strchr("\"+,;<=>[]|:/\\", c) != nullptr) {
      throw RunFailure(kBadFileName, name + ": bad file name");
    }
  }
}

bool SameIgnoringCase(const char* a, const std::string& b) {
  std::size_t i = 0;
  for (; a[i] != '\0' && i < b.size(); ++i) {
    if (UpperCaseByte(a[i]) != UpperCaseByte(b[i])) return false;
  }
  return a[i] == '\0' && i == b.size();
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsDirectory(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// The name as given when something of that name exists; otherwise the
// first (in byte order) ordinary file whose name differs only in case.
std::string Resolve(const Text& name) {
  struct stat st {};
  if (lstat(name.c_str(), &st) == 0) return name;
  DIR* dir = opendir(".");
  if (dir == nullptr) return name;
  std::string found;
  while (dirent* entry = readdir(dir)) {
    if (SameIgnoringCase(entry->d_name, name) &&
        (found.empty() || std::strcmp(entry->d_name, found.c_str()) < 0) &&
        !IsDirectory(entry->d_name)) {
      found = entry->d_name;
    }
  }
  closedir(dir);
  return found.empty() ? name : found;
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

UniqueFd OpenDescriptor(const std::string& path, int flags,
                        Operation operation) {
  UniqueFd fd = OpenFd(path.c_str(), flags);
  if (!fd.valid()) RaiseSystemFailure(errno, operation, path);
  return fd;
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

void CloseDescriptor(UniqueFd& fd, const std::string& path) {
  if (int error = fd.Close()) {
    RaiseSystemFailure(error, Operation::kTransfer, path);
  }
}

// Writes at the descriptor's offset, which for an appending descriptor is
// the file's end at the moment of each write. `done` counts what was stored,
// so that a rollback knows how much to take back.
void WriteAll(int fd, std::string_view bytes, std::size_t& done,
              const std::string& path) {
  while (done < bytes.size()) {
    ssize_t n = RetryOnEintr(
        [&] { return write(fd, bytes.data() + done, bytes.size() - done); });
    if (n < 0) RaiseSystemFailure(errno, Operation::kTransfer, path);
    // A write that stores nothing is a full medium.
    if (n == 0) RaiseSystemFailure(ENOSPC, Operation::kTransfer, path);
    done += static_cast<std::size_t>(n);
  }
}

// Finds where appending starts: at the first byte 26 among the last 128
// bytes, or at the end. The bytes from there on are kept for a rollback.
void FindAppendPoint(Slot& slot) {
  struct stat st {};
  if (fstat(slot.fd.get(), &st) != 0) {
    RaiseSystemFailure(errno, Operation::kTransfer, slot.path);
  }
  off_t size = S_ISREG(st.st_mode) ? st.st_size : 0;
  off_t from = size > static_cast<off_t>(kCtrlZWindow)
                   ? size - static_cast<off_t>(kCtrlZWindow)
                   : 0;
  std::string window(static_cast<std::size_t>(size - from), '\0');
  std::size_t got = 0;
  while (got < window.size()) {
    ssize_t n = RetryOnEintr([&] {
      return pread(slot.fd.get(), window.data() + got, window.size() - got,
                   from + static_cast<off_t>(got));
    });
    if (n < 0) RaiseSystemFailure(errno, Operation::kTransfer, slot.path);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  window.resize(got);
  std::size_t z = window.find(kCtrlZ);
  slot.cut = z == std::string::npos ? from + static_cast<off_t>(got)
                                    : from + static_cast<off_t>(z);
  slot.tail = z == std::string::npos ? std::string() : window.substr(z);
}

// Puts the file back as it was before this channel's bytes; best effort,
// since it runs while a failure is already on its way. The bytes stored end
// at the descriptor's offset: another run appending to the same file after
// them (an error log shared by several runs) is not cut off with them.
// The old tail behind the append point goes back only when it was cut off.
void RollBack(const Slot& slot, bool created, bool cut, std::size_t done) {
  if (created) {
    unlink(slot.path.c_str());
    return;
  }
  off_t end = lseek(slot.fd.get(), 0, SEEK_CUR);
  off_t start = end - static_cast<off_t>(done);
  if (done > 0 && (end < 0 || ftruncate(slot.fd.get(), start) != 0)) return;
  std::string_view tail = cut ? std::string_view(slot.tail) : "";
  while (!tail.empty()) {
    ssize_t n = RetryOnEintr(
        [&] { return write(slot.fd.get(), tail.data(), tail.size()); });
    if (n <= 0) break;
    tail.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Hands an output channel's bytes to its file in one write. A file that an
// appending channel found missing is created now, unless another run has
// created it meanwhile: then the bytes go behind what that run wrote.
void WriteOut(Slot& slot) {
  bool created = false;
  if (!slot.fd.valid()) {
    UniqueFd fd =
        OpenFd(slot.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND);
    if (fd.valid()) {
      slot.fd = std::move(fd);
      created = true;
      file_table.directory_changed = true;
    } else if (errno == EEXIST) {
      slot.fd = OpenDescriptor(slot.path, O_WRONLY | O_APPEND,
                               Operation::kOpenExisting);
    } else {
      RaiseSystemFailure(errno, Operation::kCreate, slot.path);
    }
  }
  NoteWritten(slot.path);
  bool cut = false;
  std::size_t done = 0;
  try {
    if (!slot.tail.empty()) {
      if (ftruncate(slot.fd.get(), slot.cut) != 0) {
        RaiseSystemFailure(errno, Operation::kTransfer, slot.path);
      }
      cut = true;
    }
    WriteAll(slot.fd.get(), slot.pending, done, slot.path);
    // A replaced file is cut to its new length only now: runs sharing the
    // directory test the run report's length at any moment, and an empty
    // report would be deleted under them.
    if (slot.mode == FileMode::kOutput &&
        ftruncate(slot.fd.get(), static_cast<off_t>(done)) != 0) {
      RaiseSystemFailure(errno, Operation::kTransfer, slot.path);
    }
  } catch (const RunFailure&) {
    RollBack(slot, created, cut, done);
    throw;
  }
}

void Release(Slot& slot) { slot = Slot(); }

// Holds back the signals that end a run by request while a file is changed:
// a block is then in the file whole or not at all, and a signal that came
// meanwhile acts as soon as the mask is given back. SIGKILL cannot wait.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
      sigaddset(&held, signal_number);
    }
    sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace

Channel OpenFile(const Text& name, FileMode mode) {
  // A write past the file-size limit of the process would end the run by
  // SIGXFSZ halfway through a block; ignored, the write fails with EFBIG
  // (61) and the file is rolled back as after any failed write. Every write
  // goes to a channel that was opened here first.
  static const bool size_limit_fails = signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
  (void)size_limit_fails;
  CheckName(name);
  FileTable& table = file_table;
  Slot slot;
  slot.mode = mode;
  // Reading and appending mostly name an existing file exactly as given:
  // opening it at once spares looking the name up first. Only a missing
  // name, or one that a channel holds, is looked up.
  Claim claim;
  if (mode != FileMode::kOutput) claim = ClaimChannel(name, mode);
  if (claim.channel != 0) {
    slot.fd = OpenFd(name.c_str(), ExistingFileFlags(mode));
    if (!slot.fd.valid() && errno != ENOENT) {
      RaiseSystemFailure(errno, Operation::kOpenExisting, name);
    }
    slot.path = name;
  }
  if (!slot.fd.valid()) {
    slot.path = Resolve(name);
    claim = ClaimChannel(slot.path, mode);
    if (claim.refusal == kFileAlreadyOpen) {
      throw RunFailure(kFileAlreadyOpen, slot.path + ": already open");
    }
    if (claim.refusal != 0) throw RunFailure(claim.refusal, slot.path);
    switch (mode) {
      case FileMode::kInput:
        slot.fd = OpenDescriptor(slot.path, ExistingFileFlags(mode),
                                 Operation::kOpenExisting);
        break;
      case FileMode::kOutput: {
        bool existed = access(slot.path.c_str(), F_OK) == 0;
        slot.fd =
            OpenDescriptor(slot.path, O_WRONLY | O_CREAT, Operation::kCreate);
        if (!existed) table.directory_changed = true;
        NoteWritten(slot.path);
        break;
      }
      case FileMode::kAppend: {
        // Only a file that is surely missing is left to be created at the
        // close: a failed lookup of an existing file must not let the new
        // bytes overwrite its start.
        struct stat st {};
        bool exists = stat(slot.path.c_str(), &st) == 0;
        if (!exists && errno != ENOENT) {
          RaiseSystemFailure(errno, Operation::kOpenExisting, slot.path);
        }
        if (exists) {
          if (S_ISDIR(st.st_mode)) {
            RaiseSystemFailure(EISDIR, Operation::kOpenExisting, slot.path);
          }
          slot.fd = OpenDescriptor(slot.path, ExistingFileFlags(mode),
                                   Operation::kOpenExisting);
        }
        break;
      }
    }
  }
  if (slot.fd.valid() && mode != FileMode::kOutput) {
    if (mode == FileMode::kAppend) {
      FindAppendPoint(slot);
    } else if (IsDirectory(slot.fd.get())) {
      RaiseSystemFailure(EISDIR, Operation::kOpenExisting, slot.path);
    }
  }
  slot.open = true;
  table.slots[claim.channel] = std::move(slot);
  return claim.channel;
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

const Text& ChannelName(Channel channel) { return OpenSlot(channel).path; }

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
    SignalsHeld held;
    WriteOut(closing);  // on a failure `closing` takes its descriptor along
  }
  CloseDescriptor(closing.fd, closing.path);
}

void CloseAllFiles() {
  for (Slot& slot : file_table.slots) {
    // Dropped work: the descriptor goes unchecked, since a close error has
    // nothing left to lose.
    Release(slot);
  }
}

void DeleteFile(const Text& name) {
  CheckName(name);
  std::string path = Resolve(name);
  FileTable& table = file_table;
  for (const Slot& slot : table.slots) {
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
  table.directory_changed = true;
  std::erase(table.written, path);
}

bool FileExists(const Text& name) {
  if (name.empty()) return false;
  std::string path = Resolve(name);
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return !S_ISDIR(st.st_mode);
  if (errno == ENOENT || errno == ENOTDIR) return false;
  RaiseSystemFailure(errno, Operation::kOpenExisting, path);
}

void SyncRunFiles() {
  FileTable& table = file_table;
  for (const std::string& path : table.written) {
    UniqueFd fd = OpenFd(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (!fd.valid()) {
      if (errno == ENOENT) continue;  // removed by someone else meanwhile
      RaiseSystemFailure(errno, Operation::kTransfer, path);
    }
    // A device such as /dev/null cannot be synced and needs no sync.
    if (fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) {
      RaiseSystemFailure(errno, Operation::kTransfer, path);
    }
    CloseDescriptor(fd, path);
  }
  table.written.clear();
  if (table.directory_changed) {
    UniqueFd fd =
        OpenDescriptor(".", O_RDONLY | O_DIRECTORY, Operation::kOpenExisting);
    if (fsync(fd.get()) != 0) {
      RaiseSystemFailure(errno, Operation::kTransfer, ".");
    }
    CloseDescriptor(fd, ".");
    table.directory_changed = false;
  }
}

}  // namespace echoback
