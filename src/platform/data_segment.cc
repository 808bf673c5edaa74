/*
 * Hands out space in one static array by appending: each placement copies its bytes behind the
 * last block and records offset and length, and the lookups scan those records. What the lookups
 * return points into the array itself, so it shows later rewrites. Clearing drops the records but
 * not the bytes, and placing starts again at the first offset.
 */
#include "platform/data_segment.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "text/run_failure.h"

namespace echoback {

namespace {

constexpr std::uint16_t kDataSegmentValue = 0x1000;
constexpr std::size_t kSegmentSize = 65536;
// Blocks start above the first 256 bytes, so that SI = 0 or DI = 0, as the
// installation check passes them, never names a block.
constexpr std::size_t kFirstBlockOffset = 0x100;

struct Block {
  std::size_t offset;
  std::size_t length;
};

struct DataSegmentModel {
  std::array<char, kSegmentSize> bytes{};
  std::vector<Block> blocks;
};

DataSegmentModel& Segment() {
  static DataSegmentModel segment;
  return segment;
}

}  // namespace

std::uint16_t DataSegment() { return kDataSegmentValue; }

std::uint16_t PlaceInDataSegment(std::string_view bytes) {
  DataSegmentModel& model = Segment();
  std::size_t offset = model.blocks.empty() ? kFirstBlockOffset
                                            : model.blocks.back().offset +
                                                  model.blocks.back().length;
  // Testing the offset first keeps the subtraction from wrapping; it also refuses an empty block
  // at 65536, which the cast below would turn into 0.
  if (offset >= kSegmentSize || bytes.size() > kSegmentSize - offset) {
    throw RunFailure(kOutOfMemory, "data segment full");
  }
  std::copy(bytes.begin(), bytes.end(), model.bytes.begin() + offset);
  model.blocks.push_back({offset, bytes.size()});
  return static_cast<std::uint16_t>(offset);
}

std::string_view DataSegmentBlock(std::uint16_t offset) {
  const DataSegmentModel& model = Segment();
  for (const Block& block : model.blocks) {
    // An empty block shares its offset with the one placed next, so it is passed over.
    if (block.offset == offset && block.length > 0) {
      return std::string_view(model.bytes.data() + offset, block.length);
    }
  }
  return {};
}

std::span<char> DataSegmentBytes(std::uint16_t segment, std::uint16_t offset) {
  if (segment != kDataSegmentValue) return {};
  DataSegmentModel& model = Segment();
  for (const Block& block : model.blocks) {
    // An offset inside a block counts too: for 3 bytes at 100h, offset 102h yields the last one.
    if (offset >= block.offset && offset < block.offset + block.length) {
      return std::span<char>(model.bytes.data() + offset,
                             block.offset + block.length - offset);
    }
  }
  return {};
}

void ClearDataSegment() { Segment().blocks.clear(); }

}  // namespace echoback
