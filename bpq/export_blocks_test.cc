#include "bpq/export_blocks.h"

#include <gtest/gtest.h>

#include <string>

namespace echoback::bpq {
namespace {

const std::string kLocal =
    "SP ECHO < Q1LOC $41_Q9BRD\r\n"
    "path check from the club station\r\n"
    "R:261231/1402Z 41@Q9BRD.#TEST.XX LinBPQ6.0.25\r\n"
    "\r\n"
    "Testing the route, please answer.\r\n"
    "/EXtra is text, as is /EX with a blank: /EX \r\n"
    "/EX\r\n";
const std::string kForwarded =
    "SP ECHO @ Q9BRD < Q1FAR $2207_Q1HUB\r\n"
    "does this reach the coast\r\n"
    "R:261231/1405Z 42@Q9BRD.#TEST.XX LinBPQ6.0.25\r\n"
    "R:261231/1100Z 2207@Q1HUB.#EX.AREA LinBPQ6.0.23\r\n"
    "\r\n"
    "Greetings from the hills.\r\n"
    "/EX\r\n";

std::vector<std::string> Texts(const std::string& file, std::uint64_t from) {
  std::vector<std::string> texts;
  for (const Block& block : WholeBlocks(file.substr(from), from)) {
    texts.push_back(file.substr(block.start, block.end - block.start));
  }
  return texts;
}

TEST(ExportBlocksTest, TakesWholeBlocksOnly) {
  const std::string file = kLocal + kForwarded;
  EXPECT_EQ(Texts(file, 0), (std::vector<std::string>{kLocal, kForwarded}));
  // From the end of the first on; and from anywhere the host may have cut
  // the second, only the first is whole.
  EXPECT_EQ(Texts(file, kLocal.size()), (std::vector<std::string>{kForwarded}));
  for (std::size_t cut = kLocal.size(); cut < file.size(); ++cut) {
    EXPECT_EQ(Texts(file.substr(0, cut), 0), (std::vector<std::string>{kLocal}))
        << cut;
  }
  EXPECT_TRUE(Texts("", 0).empty());
}

TEST(ExportBlocksTest, EmptyLinesBetweenBlocksBelongToNone) {
  // The host's ADDCRLF option puts an empty line behind every /EX.
  const std::string file = kLocal + "\r\n" + kForwarded + "\r\n";
  EXPECT_EQ(Texts(file, 0), (std::vector<std::string>{kLocal, kForwarded}));
  std::vector<Block> blocks = WholeBlocks(file, 0);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[1].start, kLocal.size() + 2);
  EXPECT_TRUE(OnlyLineEnds(std::string_view(file).substr(blocks[1].end)));
  EXPECT_TRUE(OnlyLineEnds(""));
  EXPECT_FALSE(OnlyLineEnds("\r\nSP ECHO < Q1LOC $43_Q9BRD\r"));
  // A block is whatever ends in /EX: what is in it is for its reader.
  EXPECT_EQ(Texts("/EX\r\nnot a message\r\n/EX\r\n", 0),
            (std::vector<std::string>{"/EX\r\n", "not a message\r\n/EX\r\n"}));
}

}  // namespace
}  // namespace echoback::bpq
