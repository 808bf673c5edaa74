#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/finished_blocks.h"
#include "platform/run_directory.h"
#include "platform/stop_signals.h"
#include "platform/system_failure.h"

namespace echoback {

namespace {

// The finished blocks waiting for their files are written out once they come
// to this many bytes.
constexpr std::size_t kWriteChunk = 64 * 1024;

}  // namespace

FinishedBlocks::KeptFile* FinishedBlocks::Find(const std::string& path) {
  for (KeptFile& file : kept_) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

void FinishedBlocks::Add(const std::string& path, OpenedFile& opened,
                         std::string& bytes) {
  KeptFile* file = Find(path);
  if (file == nullptr) {
    file = &kept_.emplace_back();
    file->path = path;
    if (opened.fd.valid()) file->identity = opened.identity;
    file->fd = std::move(opened.fd);
    file->append = std::move(opened.append);
  }
  if (file->bytes.empty() && bytes.size() >= kWriteChunk) {
    file->bytes.swap(bytes);  // a long block is not copied
  } else {
    file->bytes.append(bytes);
  }
  file->blocks.push_back({file->bytes.size(), finished_++});
  bytes.clear();
  spare_buffer_.swap(bytes);
  if (file->bytes.size() >= kWriteChunk) WriteAll();
}

// From then on the descriptor appends: bytes written behind an end that
// another process has moved since would leave a hole of NUL bytes.
void FinishedBlocks::Replace(const std::string& path, OpenedFile& opened,
                             const std::string& bytes) {
  NoteWritten(path);
  std::size_t whole = 0;
  {
    StopSignalsHeld held;
    WriteOut(opened.fd.get(), path, bytes, {bytes.size()}, AppendPoint(), true,
             false, whole);
  }
  if (fcntl(opened.fd.get(), F_SETFL, O_APPEND) != 0) {
    RaiseSystemFailure(errno, Operation::kTransfer, path);
  }
  KeptFile& file = kept_.emplace_back();
  file.path = path;
  file.fd = std::move(opened.fd);
  file.identity = opened.identity;
  file.append.cut = static_cast<std::int64_t>(bytes.size());
}

// Before a write-out: the blocks go to the file the name names now. A kept
// file that another has moved away, unlinked or put another file in the
// place of keeps the run's earlier blocks, which are synced before it is let
// go; the name's file then takes the blocks (created when there is none). A
// kept file that another has written to since the run did is looked at anew,
// as when it was first opened: its Ctrl-Z tail is cut.
void FinishedBlocks::Check(KeptFile& file) {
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

// Writes out the finished blocks numbered below `below` of one kept file, in
// one write, behind its end; the first write to the file cuts its Ctrl-Z tail
// and, for a file found missing, creates it. The number of the first block
// that did not reach the file whole goes to `lost` before the failure is
// raised.
void FinishedBlocks::WriteFile(KeptFile& file, std::uint64_t below,
                               std::uint64_t& lost) {
  std::size_t count = 0;
  while (count < file.blocks.size() && file.blocks[count].number < below) {
    ++count;
  }
  if (count == 0) return;
  lost = file.blocks[0].number;
  bool created = false;
  if (file.fd.valid()) Check(file);
  if (!file.fd.valid()) {
    file.fd = OpenAppendTarget(file.path, created);
    if (created) {
      directory_.Created(file.path);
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

// When a write fails, the blocks finished before the first one lost still
// reach their files, those after it are dropped with every kept file: the
// files end as they would had each block been written as it was finished and
// the run stopped at the failure.
void FinishedBlocks::WriteAll() {
  std::vector<KeptFile*> order;
  for (KeptFile& file : kept_) {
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
      WriteFile(*file, std::numeric_limits<std::uint64_t>::max(), lost);
    }
  } catch (...) {
    for (KeptFile& file : kept_) {
      if (&file == failed) continue;
      try {
        std::uint64_t ignored = 0;
        WriteFile(file, lost, ignored);
      } catch (...) {
        // The failure already on its way is the one the run reports.
      }
    }
    kept_.clear();
    throw;
  }
}

void FinishedBlocks::LetGo(const std::string& path) {
  if (!Keeps(path)) return;
  WriteAll();
  KeptFile* file = Find(path);
  if (file == nullptr) return;
  UniqueFd fd = std::move(file->fd);
  kept_.erase(kept_.begin() + (file - kept_.data()));
  if (fd.valid()) CloseOrRaise(fd, path);
}

void FinishedBlocks::NoteWritten(const std::string& path) {
  if (std::find(written_.begin(), written_.end(), path) == written_.end()) {
    written_.push_back(path);
  }
}

void FinishedBlocks::Forget(const std::string& path) {
  std::erase(written_, path);
}

// Kept files are synced and closed on their own descriptors, the others by
// their names.
void FinishedBlocks::Sync() {
  WriteAll();
  try {
    while (!written_.empty()) {
      const std::string& path = written_.front();
      if (KeptFile* file = Find(path)) {
        if (file->fd.valid()) {
          SyncFd(file->fd.get(), path);
          CloseOrRaise(file->fd, path);
        }
        kept_.erase(kept_.begin() + (file - kept_.data()));
      } else {
        SyncPath(path);
      }
      written_.erase(written_.begin());
    }
  } catch (...) {
    kept_.clear();
    throw;
  }
  kept_.clear();  // every one was written to, and is closed now
}

}  // namespace echoback
