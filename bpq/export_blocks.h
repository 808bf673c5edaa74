// The export file as the host appends to it at every poll: one block per
// queued message, from its "S" line to a line "/EX", every line ending
// CR LF (with the host's ADDCRLF option, an empty line after each). The
// host writes through the C library's buffer, so a reader may find the
// last block cut anywhere; it goes on writing into the file after the
// adapter renamed it, and the rest comes later.
#ifndef ECHOBACK_BPQ_EXPORT_BLOCKS_H_
#define ECHOBACK_BPQ_EXPORT_BLOCKS_H_

#include <cstdint>
#include <string_view>
#include <vector>

namespace echoback::bpq {

// A whole block: the bytes [start, end) of the file, from its first line
// to the line end behind its "/EX".
struct Block {
  std::uint64_t start;
  std::uint64_t end;
};

// The whole blocks in `bytes`, the file from `offset` on; the empty lines
// in front of a block are no part of it.
std::vector<Block> WholeBlocks(std::string_view bytes, std::uint64_t offset);

// True when `rest` holds nothing but line ends: what follows the last whole
// block of a file the host has finished holds no message.
bool OnlyLineEnds(std::string_view rest);

}  // namespace echoback::bpq

#endif  // ECHOBACK_BPQ_EXPORT_BLOCKS_H_
