// Files of the current directory, opened as numbered channels. Input
// channels read through a buffer; output channels (write and append) collect
// their bytes in memory, and what a closed channel finished is a block: a
// file only ever gains whole blocks. A file written to stays open to the end
// of the run, and its blocks reach it together, in one write. Names are
// used as given; when no file of the exact name exists, an ordinary file
// whose name matches without regard to letter case is used instead. Only
// regular files are read or written, and no opening waits. Every failure
// raises a RunFailure with the number of the error table, named below as
// text/run_failure.h names it.
#ifndef ECHOBACK_PLATFORM_FILES_H_
#define ECHOBACK_PLATFORM_FILES_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace echoback {

enum class FileMode { kInput, kOutput, kAppend };

using Channel = int;

// Opens `name`. kInput: the file must exist (kFileNotFound). kOutput:
// created now; an existing file keeps its bytes until the close replaces them
// with the channel's, so it is never seen empty meanwhile. kAppend: writing
// will start at the first byte 26 among the last 128 bytes of an existing
// file, or at its end, looked at when the run first opens the file; later
// blocks follow the run's own. A missing file is created when its first block
// is written out. Raises kBadFileName for a name with a forbidden byte or a
// directory part (kDeviceUnavailable for a drive letter), kFileAlreadyOpen
// when the run already has the file open in a conflicting way, kTooManyFiles
// when no channel is free, kPathFileAccessError for a directory or anything
// else that is not a regular file (a FIFO, a device), and the error table's
// number for what the system refuses.
Channel OpenFile(const std::string& name, FileMode mode);

// OpenFile(name, FileMode::kInput) when FileExists(name); else 0, with
// nothing opened (also for a directory). The file is looked at once, by
// opening it.
Channel OpenInputIfPresent(const std::string& name);

// The buffered bytes of an input channel not yet consumed, read anew from
// the file when none are left; empty at the end of the file. The bytes stay
// in place until the channel reads anew or is closed, whatever other
// channels do. Raises kBadFileNameOrNumber for a channel that is not open,
// kInputPastEnd for an output channel, kDeviceIoError on a read error.
std::string_view PeekFileBytes(Channel channel);
// Marks the first n bytes of the last peek as read.
void ConsumeFileBytes(Channel channel, std::size_t n);

// Adds the pieces, one behind another, to an output channel. Raises
// kBadFileNameOrNumber when not open, kBadFileMode for input.
void WriteFileBytes(Channel channel,
                    std::initializer_list<std::string_view> pieces);
inline void WriteFileBytes(Channel channel, std::string_view bytes) {
  WriteFileBytes(channel, {bytes});
}

// kBadFileNameOrNumber when not open.
FileMode ChannelMode(Channel channel);

// The name of the file the channel has open, as it stands in the directory
// (the name matched without regard to case, when that was used).
// kBadFileNameOrNumber when not open.
const std::string& ChannelName(Channel channel);

// Length in bytes of the file an input channel has open.
std::uint64_t FileLength(Channel channel);

// Length in bytes of the file that the name names now, the blocks the run
// finished for it written out first: measured by its name, also when the
// run keeps a file open under it that another process has since moved away
// or replaced. The name of a kept file is looked at once (stat); any other,
// and one that is no regular file then, is measured as an input channel
// opened on it measures it (kFileNotFound when it is missing).
std::uint64_t FileLength(const std::string& name);

// Closes the channel. A replacing channel's bytes reach the file now, in one
// write. An appending channel's bytes become a finished block, written out
// with the blocks before it once they come to 64 KiB, when a file is read,
// replaced or deleted, and at SyncRunFiles: each file's waiting blocks in one
// write, the files in the order their blocks were finished. Each write-out
// goes behind the end of the file the name names then: a kept file that has
// lost its name (moved, unlinked, another file put in its place) keeps the
// blocks written to it, synced, and the name's file, created when there is
// none, takes the later ones; a file another process wrote to meanwhile has
// its Ctrl-Z tail looked at anew. When a write fails (kDiskFull for a full
// medium) the blocks that reached the file whole stay
// and the rest of it is put back as it was; the blocks finished after the
// first one lost are dropped, in every file. Signals that would end the
// process from outside (SIGTERM, SIGINT, SIGHUP and the like) wait while the
// bytes are written or put back, and act once the files are whole again.
// Closing what is not open does nothing.
void CloseFile(Channel channel);

// Closes an input channel nothing was read from, its file kept open for the
// next opening of the same name for input, which then reads that file from
// its start without opening it again, as long as the name still names that
// file (else the name is opened anew). Opening the name for writing,
// deleting it or CloseAllFiles lets the file go. Any other channel is closed
// as by CloseFile.
void SetAside(Channel channel);

// Closes every open channel and lets go of a file set aside. Bytes of output
// channels that were never closed are dropped: an unfinished piece of work
// leaves no trace. Finished blocks still wait for SyncRunFiles.
void CloseAllFiles();

// Writes out every finished block now, as CloseFile describes; raises the
// write's failure.
void WriteFinishedBlocks();

// Deletes the file of exactly that name, with no regard-to-case fallback:
// callers pass the name a channel found (ChannelName), so that a file that
// appeared since under another case is never the one deleted. A name the run
// opened for reading loses only the file it read: a file another put in its
// place since stays where it is. Raises kFileNotFound when it is gone (or is
// no longer the file read), kFileAlreadyOpen when the run has it open,
// kPathFileAccessError for a directory, and the error table's number for what
// else the system refuses.
void DeleteFile(const std::string& name);

// True when a file of that name exists that is not a directory; false when
// none does. A lookup that fails otherwise (EIO) raises its failure: the
// file may well be there.
bool FileExists(const std::string& name);

// Writes out every finished block, then puts every file written since the
// last call, and the directory when a file was created or deleted in it, on
// stable storage; the files the run kept open are closed. Raises the write's
// failure, kDeviceIoError for a failed sync.
void SyncRunFiles();

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_FILES_H_
