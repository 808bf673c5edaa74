// The blocks the run's output channels finished, and the files they go to:
// each file written stays open to the end of the run, and its blocks,
// numbered across all files in the order they were finished, reach it
// together in one write, behind the end of the file its name names then. A
// failed write keeps the blocks finished before the first one lost, in every
// file, and drops the rest; each file written is synced once. Internal to the
// file layer; failures raise the run failure of the error table.
#ifndef ECHOBACK_PLATFORM_FINISHED_BLOCKS_H_
#define ECHOBACK_PLATFORM_FINISHED_BLOCKS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_commit.h"
#include "platform/file_identity.h"
#include "platform/posix_fd.h"

namespace echoback {

class RunDirectory;

// The file an output channel opened, looked at when it was: no descriptor
// when an appending channel found the file missing (it is created with its
// first block).
struct OpenedFile {
  UniqueFd fd;
  FileIdentity identity;
  AppendPoint append;  // appending: where the new bytes go
};

// kept_'s blocks wait for their files, numbered below finished_ in order.
class FinishedBlocks {
 public:
  // `directory` learns of the files created for blocks.
  explicit FinishedBlocks(RunDirectory& directory) : directory_(directory) {}
  FinishedBlocks(const FinishedBlocks&) = delete;
  FinishedBlocks& operator=(const FinishedBlocks&) = delete;

  // Whether the run keeps `path` open for the blocks finished for it.
  // Inline, as TakeBuffer: asked at the opening of every block.
  bool Keeps(const std::string& path) const {
    for (const KeptFile& file : kept_) {
      if (file.path == path) return true;
    }
    return false;
  }

  // `bytes` become the newest finished block of `path`, whose file is `file`
  // unless the run keeps one for it already; the blocks are written out once
  // they come to 64 KiB. `bytes` is left empty.
  void Add(const std::string& path, OpenedFile& file, std::string& bytes);

  // Writes `bytes` over the file of `path` open on `file`, in one write, and
  // keeps the file for the blocks appended to it later. On a failure `file`
  // keeps its descriptor.
  void Replace(const std::string& path, OpenedFile& file,
               const std::string& bytes);

  // An empty buffer for the next output channel: the one the last block was
  // collected in, so that a run of many messages does not grow a buffer anew
  // for each block.
  std::string TakeBuffer() { return std::exchange(spare_buffer_, {}); }

  // Writes out every finished block now: each file's in one write, behind
  // the end of the file its name names then, the files in the order of their
  // oldest blocks, with the stop signals held throughout.
  void WriteAll();

  // Writes out the finished blocks and no longer keeps `path` open: the file
  // is read, replaced or deleted now.
  void LetGo(const std::string& path);

  // `path` is synced at the next Sync().
  void NoteWritten(const std::string& path);
  // `path` was deleted: nothing of it is synced.
  void Forget(const std::string& path);

  // Writes out every finished block, then puts every file written since the
  // last call on stable storage and closes the kept ones; raises the write's
  // failure, kDeviceIoError for a failed sync.
  void Sync();

 private:
  // A file the run has written to, kept open to the end of the run; every
  // write-out appends to the file `path` names then, at its end then.
  // blocks end in ascending order within bytes, the last at bytes.size().
  struct KeptFile {
    std::string path;
    UniqueFd fd;  // none while the appended-to file waits to be created
    // The file open on `fd`; learnt at the first check of one the run
    // created.
    std::optional<FileIdentity> identity;
    // Where the next bytes go; its cut and tail together are the file's
    // length as the run last saw it or left it.
    AppendPoint append;
    std::string bytes;
    struct Block {
      std::size_t end;       // in `bytes`, ascending
      std::uint64_t number;  // ascending, across all files
    };
    std::vector<Block> blocks;
  };

  KeptFile* Find(const std::string& path);
  void Check(KeptFile& file);
  void WriteFile(KeptFile& file, std::uint64_t below, std::uint64_t& lost);

  RunDirectory& directory_;
  std::vector<KeptFile> kept_;
  std::uint64_t finished_ = 0;  // the blocks finished so far, all files
  std::string spare_buffer_;
  std::vector<std::string> written_;  // the files to sync, once each
};

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_FINISHED_BLOCKS_H_
