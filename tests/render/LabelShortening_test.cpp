// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Text.h"
#include "platform/qt/QtSurface.h"
#include "render/LabelReference.h"
#include "render/modLabelFit.h"

namespace bramblet {
namespace {

using test::OneByOneKeepingEnd;
using test::OneByOneKeepingStart;

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Texts whose widths grow steadily (Latin with kerning pairs, combining marks, CJK, multi-byte
// Latin) take the fast search; the others (emoji sequences, Arabic, an invalid byte shown as
// U+FFFD, bidirectional marks) the one-by-one loop, since there a longer text can be narrower.
// Both must give the result of the one-by-one loop.
const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts{
      "",
      "a",
      "Documents",
      "AVAVAVAV To Ty Wa LT",
      "Stra\xC3\x9F"
      "e \xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\xB6\xC3\xBC 12.5M",
      "e\xCC\x81"
      "a\xCC\x80o\xCC\x82 marks",
      "\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\x8B\xE3\x81\xAA\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4",
      "family \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 1.00K",
      "\xD9\x85\xD8\xAC\xD9\x84\xD8\xAF \xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A",
      // Arabic joins letters: "\xD9\x84" alone is wider than the ligature it forms with the next.
      "\xD9\x84\xD8\xA7 \xD9\x84\xD8\xA2 \xD9\x84\xD8\xA7",
      "bad \xEF\xBF\xBD byte \xE2\x80\x8F mark",
      Repeat("x", 255),
      Repeat("\xC3\xA9", 255),
  };
  return texts;
}

TEST(LabelShortening, GivesExactlyTheOneByOneResult) {
  const QtSurface s;
  for (const std::string& text : Texts()) {
    const double full = s.TextWidth(text);
    std::vector<double> widths{
        -1, 0, 1, s.TextWidth("...") - 1, s.TextWidth("..."), 42, full - 1, full, full + 1};
    if (CharCount(text) <= 40) {
      for (double w = 2; w < full; w += 1) widths.push_back(w);
    }
    for (const double available : widths) {
      SCOPED_TRACE(text + " in " + std::to_string(available));
      EXPECT_EQ(ShortenKeepingStart(s, text, available), OneByOneKeepingStart(s, text, available));
      EXPECT_EQ(ShortenKeepingEnd(s, text, available), OneByOneKeepingEnd(s, text, available));
    }
  }
}

TEST(LabelShortening, KeepsWholeCharactersAndTheEllipsis) {
  const QtSurface s;
  const std::string text = Repeat("\xC3\xA9\xE6\xBC\xA2", 20);  // two- and three-byte characters
  const double available = s.TextWidth(text) / 3;
  const std::string start = ShortenKeepingStart(s, text, available);
  const std::string end = ShortenKeepingEnd(s, text, available);
  EXPECT_TRUE(IsValidUtf8(start)) << start;
  EXPECT_TRUE(IsValidUtf8(end)) << end;
  EXPECT_EQ(start.substr(start.size() - 3), "...");
  EXPECT_EQ(end.substr(0, 3), "...");
  EXPECT_EQ(text.rfind(start.substr(0, start.size() - 3), 0), 0u);  // a prefix of the text
  EXPECT_TRUE(text.ends_with(end.substr(3)));
  EXPECT_LE(s.TextWidth(start), available);
  EXPECT_LE(s.TextWidth(end), available);
  // One character more would not have fitted.
  const std::size_t kept = start.size() - 3;
  EXPECT_GT(s.TextWidth(text.substr(0, kept + CharLengthAt(text, kept)) + "..."), available);

  // Nothing fits: the text is never shortened below the ellipsis itself.
  EXPECT_EQ(ShortenKeepingStart(s, text, 0), "...");
  EXPECT_EQ(ShortenKeepingEnd(s, text, 0), "...");
  // A text exactly as wide as the space is kept whole.
  EXPECT_EQ(ShortenKeepingStart(s, text, s.TextWidth(text)), text);
}

}  // namespace
}  // namespace bramblet
