// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/Colour.h"
#include "platform/settings/SettingKeys.h"
#include "platform/settings/Settings.h"
#include "render/RecordingSurface.h"
#include "render/modDrawTree.h"
#include "render/modNavigate.h"
#include "support/TempTree.h"

namespace bramblet {
namespace {

using test::RecordingSurface;

constexpr int kWidth = 400;
constexpr int kHeight = 120;
// Expected colour of pixels that drawing leaves untouched; the checks just outside the key's box
// compare against it.
constexpr PackedColour kBackground = PackRgb(224, 224, 224);

// The key's pieces as printed: text and colour, in order.
std::vector<std::pair<std::string, PackedColour>> Pieces(const RecordingSurface& s) {
  std::vector<std::pair<std::string, PackedColour>> pieces;
  for (const auto& p : s.Prints()) pieces.emplace_back(p.text, p.colour);
  return pieces;
}

class DrawKeyTest : public testing::Test {
 protected:
  // gtest builds a new fixture for each test, so every test starts with its own TempSettings; the
  // unset-limits test writes no settings before drawing.
  test::TempSettings settings_;
};

TEST_F(DrawKeyTest, UnsetLimitsShowAsWhitePlusSignsBetweenBlackSlashes) {
  RecordingSurface s(kWidth, kHeight);
  DrawKey(s);
  std::vector<std::pair<std::string, PackedColour>> expected;
  // Six limits give eleven pieces, because no slash follows the sixth.
  for (int n = 1; n <= 6; ++n) {
    expected.emplace_back("++++", kWhite);
    if (n < 6) expected.emplace_back("/", kBlack);
  }
  EXPECT_EQ(Pieces(s), expected);
}

TEST_F(DrawKeyTest, SeededLimitsShowInTheirBandColours) {
  SeedFirstRun();
  WriteSetting(keys::Colour(2), "green");  // not a number: white
  RecordingSurface s(kWidth, kHeight);
  DrawKey(s);
  // The sixth limit has no number of days even after seeding, so it still prints "++++", but in
  // its own colour 255 and not the white of an unset band.
  const std::vector<std::pair<std::string, PackedColour>> expected{
      {"1", 65535},      {"/", kBlack}, {"7", kWhite},    {"/", kBlack},
      {"30", 16776960},  {"/", kBlack}, {"92", 16711680}, {"/", kBlack},
      {"365", 16711935}, {"/", kBlack}, {"++++", 255}};
  EXPECT_EQ(Pieces(s), expected);
}

// The box spans from the key's width plus 5 left of the right edge to the right and bottom
// edges; the text starts 2 pixels inside it and ends 2 pixels inside its right edge.
TEST_F(DrawKeyTest, BoxFitsTheTextAndTouchesTheRightAndBottomEdges) {
  struct Case {
    const char* days3;
  };
  // The longer number widens the key, so the left edge has to move while the right edge stays put.
  for (const Case c : {Case{"30"}, Case{"30000000"}}) {
    SeedFirstRun();
    WriteSetting(keys::Days(3), c.days3);
    RecordingSurface s(kWidth, kHeight);
    DrawKey(s);
    const std::string key = std::string("1/7/") + c.days3 + "/92/365/++++";
    const double keyWidth = s.TextWidth(key);
    // With a text width of 120, x is 400 - 120 - 5 = 275, the text starts at 277 and ends at 397,
    // which is kWidth - 3. That last equality needs a whole text width, since x is rounded and
    // keyWidth is not.
    const int x = static_cast<int>(std::nearbyint(kWidth - keyWidth - 5));
    const int y = static_cast<int>(std::nearbyint(kHeight - s.TextHeight(key)));
    SCOPED_TRACE(key);

    ASSERT_FALSE(s.Prints().empty());
    EXPECT_EQ(s.Prints().front().x, x + 2);
    EXPECT_EQ(s.Prints().front().y, y);
    EXPECT_EQ(s.CurrentX(), x + 2 + keyWidth);
    EXPECT_EQ(s.CurrentX(), kWidth - 3);

    const QtSurface& real = s.Real();
    EXPECT_EQ(real.PointColour(x, y), kBlack);
    EXPECT_EQ(real.PointColour(kWidth - 1, kHeight - 1), kBlack);
    EXPECT_EQ(real.PointColour(kWidth - 1, y), kBlack);
    EXPECT_EQ(real.PointColour(x, kHeight - 1), kBlack);
    EXPECT_EQ(real.PointColour(x - 1, y + 1), kBackground);
    EXPECT_EQ(real.PointColour(x + 1, y - 1), kBackground);
    EXPECT_EQ(real.PointColour(x + 1, kHeight - 2), kWhite);
  }
}

TEST_F(DrawKeyTest, TheKeyIsNotABlock) {
  ClearBlocks();
  // This block covers every pixel, so a key that registered itself would raise the count to 2. The
  // point asked for below, (398, 118), lies inside the key's box.
  AddBlock(0, kWidth - 1, 0, kHeight - 1, "whole surface", nullptr);
  RecordingSurface s(kWidth, kHeight);
  DrawKey(s);
  EXPECT_EQ(Blocks().size(), 1u);
  EXPECT_EQ(ToolTipAt(kWidth - 2, kHeight - 2), "whole surface");
}

}  // namespace
}  // namespace bramblet
