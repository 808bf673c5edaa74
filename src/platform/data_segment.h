// The program's data segment: 64 KiB in which blocks are placed one behind
// another, so that a segment and an offset, as DS:SI and ES:DI carry them
// through an interrupt, name real bytes. A block can be rewritten in place
// at its length and stays until the segment is cleared.
#ifndef ECHOBACK_PLATFORM_DATA_SEGMENT_H_
#define ECHOBACK_PLATFORM_DATA_SEGMENT_H_

#include <cstdint>
#include <span>
#include <string_view>

namespace echoback {

// The segment value of the program's own data segment (1000h).
std::uint16_t DataSegment();
// Copies `bytes` into the data segment behind the block placed last (the
// first at offset 100h, so that offset 0 names no block) and returns their
// offset. Bytes that do not fit in the 64 KiB segment are run failure 7
// (out of memory).
std::uint16_t PlaceInDataSegment(std::string_view bytes);
// The block placed at `offset`, as it stands now; empty when none is there.
std::string_view DataSegmentBlock(std::uint16_t offset);
// The bytes that `segment`:`offset` names, for rewriting in place: from
// `offset` to the end of the block holding it, when `segment` is the
// program's own; nothing otherwise.
std::span<char> DataSegmentBytes(std::uint16_t segment, std::uint16_t offset);
void ClearDataSegment();

}  // namespace echoback

#endif  // ECHOBACK_PLATFORM_DATA_SEGMENT_H_
