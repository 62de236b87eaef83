// SPDX-License-Identifier: MIT
#include "platform/Text.h"

#include <gtest/gtest.h>

namespace bramblet {
namespace {

TEST(Text, TrimSpacesRemovesOnlySpaces) {
  EXPECT_EQ(TrimSpaces("  C:\\Data  "), "C:\\Data");
  EXPECT_EQ(TrimSpaces("\tx\n"), "\tx\n");
  EXPECT_EQ(TrimSpaces("    "), "");
  EXPECT_EQ(TrimSpaces(""), "");
}

TEST(Text, SplitListKeepsEmptyPieces) {
  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(SplitList("a;b"), (Pieces{"a", "b"}));
  EXPECT_EQ(SplitList(""), (Pieces{""}));
  EXPECT_EQ(SplitList(";"), (Pieces{"", ""}));
  EXPECT_EQ(SplitList("a;;b;"), (Pieces{"a", "", "b", ""}));
  EXPECT_EQ(SlashesToBackslashes("/usr/share/"), "\\usr\\share\\");
}

// Characters of UTF-8 text, where every byte that is not part of a valid sequence (overlong
// forms, surrogates, values beyond U+10FFFF, cut-off sequences, stray continuation bytes)
// counts as one character of its own.
TEST(Text, CharactersOfValidAndInvalidUtf8) {
  struct Case {
    std::string text;
    std::size_t count;
    bool valid;
    std::size_t lastStart;
  };
  const Case cases[] = {
      {"abc", 3, true, 2},
      {"a\xc3\xa9", 2, true, 1},          // é
      {"\xe2\x82\xac", 1, true, 0},       // €
      {"x\xf0\x9f\x98\x80", 2, true, 1},  // emoji
      {"\xef\xbf\xbf", 1, true, 0},       // U+FFFF
      {"\xf4\x8f\xbf\xbf", 1, true, 0},   // U+10FFFF
      {"\xc0\xaf", 2, false, 1},          // overlong "/"
      {"\xe0\x80\xaf", 3, false, 2},      // overlong
      {"\xed\xa0\x80", 3, false, 2},      // surrogate
      {"\xf4\x90\x80\x80", 4, false, 3},  // beyond U+10FFFF
      {"\xf5\x80\x80\x80", 4, false, 3},
      {"a\xc3", 2, false, 1},  // cut off
      {"\xe2\x82", 2, false, 1},
      {"\x80", 1, false, 0},
      {"\xc3\xa9\xa9", 2, false, 2},  // stray continuation after é
      {"\x80\x80\x80\x80\x80", 5, false, 4},
      {"caf\xe9", 4, false, 3},  // Latin-1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CharCount(c.text), c.count) << c.text;
    EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
    EXPECT_EQ(LastCharStart(c.text), c.lastStart) << c.text;
  }
  EXPECT_EQ(CharCount(""), 0u);
  EXPECT_EQ(CharLengthAt("\xf0\x9f\x98\x80", 0), 4u);
  EXPECT_EQ(CharLengthAt("\xf0\x9f\x98", 0), 1u);
}

TEST(Text, AsciiCaseFolding) {
  EXPECT_TRUE(EqualsIgnoringAsciiCase("C:\\Data", "c:\\dATA"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("abc", "abcd"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("\xc3\x89", "\xc3\xa9"));  // É and é are not folded
  EXPECT_FALSE(EqualsIgnoringAsciiCase("[", "{"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("@", "`"));
}

}  // namespace
}  // namespace bramblet
