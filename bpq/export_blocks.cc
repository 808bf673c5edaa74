#include "bpq/export_blocks.h"

namespace echoback::bpq {

namespace {

// The host ends every block with this line; a text line of its own never
// reads so, since the host ends a message's text at it.
constexpr std::string_view kEndLine = "/EX\r\n";

}  // namespace

std::vector<Block> WholeBlocks(std::string_view bytes, std::uint64_t offset) {
  std::vector<Block> blocks;
  std::size_t at = 0;
  for (;;) {
    std::size_t start = bytes.find_first_not_of("\r\n", at);
    if (start == std::string_view::npos) return blocks;
    // The end line starts the block or follows a line end.
    std::size_t end = start;
    for (;;) {
      if (bytes.substr(end).starts_with(kEndLine)) break;
      end = bytes.find('\n', end);
      if (end == std::string_view::npos) return blocks;
      ++end;
    }
    end += kEndLine.size();
    blocks.push_back({offset + start, offset + end});
    at = end;
  }
}

bool OnlyLineEnds(std::string_view rest) {
  return rest.find_first_not_of("\r\n") == std::string_view::npos;
}

}  // namespace echoback::bpq
