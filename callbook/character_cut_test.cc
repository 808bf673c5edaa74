#include "callbook/character_cut.h"

#include <gtest/gtest.h>

#include <string>

namespace echoback::callbook {
namespace {

TEST(CutAtCharacterTest,
     NeverEndsInsideAUtf8CharacterAndCutsOtherBytesAsBytes) {
  const struct {
    const char* text;
    std::size_t width;
    const char* kept;
  } cases[] = {
      {"MAXIMILIANUS", 11, "MAXIMILIANU"},
      {"JOHN", 11, "JOHN"},
      {"J\xC3\xBCRGEN-BJ\xC3\xB6RN", 11, "J\xC3\xBCRGEN-BJ"},        // ö at 11
      {"J\xC3\xBCRGEN-B\xC3\xB6RN", 11, "J\xC3\xBCRGEN-B\xC3\xB6"},  // fits
      {"AB\xE2\x82\xAC", 3, "AB"},  // € split after one byte
      {"AB\xE2\x82\xAC", 4, "AB"},  // and after two
      {"AB\xE2\x82\xAC", 5, "AB\xE2\x82\xAC"},
      {"A\xF0\x9F\x93\xBB", 4, "A"},  // a four-byte character
      {"\xF0\x9F\x93\xBB", 1, ""},
      {"\xC3\xB6", 0, ""},
      // Latin-1 "MÜLLERIN" and "JÖRÖ": no UTF-8, cut as bytes.
      {"M\xDCLLERIN", 2, "M\xDC"},
      {"J\xD6R\xD6", 4, "J\xD6R\xD6"},
      {"AB\xC3X", 3, "AB\xC3"},
      // Bytes that only look like a split: a lead byte whose continuation
      // is missing further on, stray continuation bytes, C0h.
      {"AB\xE2\x82X", 3, "AB\xE2"},
      {"AB\x82\x82\x82\x82", 4, "AB\x82\x82"},
      {"AB\xC0\x80", 3, "AB\xC0"},
      {"A\xC3\xB6\x80", 3, "A\xC3\xB6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CutAtCharacter(c.text, c.width), std::string(c.kept))
        << c.text << " at " << c.width;
  }
}

// Clean hands the cut only width + kCutLookahead bytes of a longer field.
TEST(CutAtCharacterTest, DecidesWithinItsLookahead) {
  const std::string text = "A\xC3\xB6\xE2\x82\xAC\xF0\x9F\x93\xBB\xDCZ";
  for (std::size_t width = 0; width <= text.size(); ++width) {
    EXPECT_EQ(CutAtCharacter(text.substr(0, width + kCutLookahead), width),
              CutAtCharacter(text, width))
        << width;
  }
}

}  // namespace
}  // namespace echoback::callbook
