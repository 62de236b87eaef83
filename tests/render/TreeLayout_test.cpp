// SPDX-License-Identifier: MIT
#include "render/modTreeLayout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace bramblet {

void PrintTo(const Rect& r, std::ostream* os) {
  *os << "(" << r.left.ToText() << ", " << r.right.ToText() << ", " << r.top.ToText() << ", "
      << r.bottom.ToText() << ")";
}

namespace {

Currency Px(double value) { return Currency::FromDouble(value); }
Currency Bytes(std::uint64_t bytes) { return Currency::FromBytes(bytes); }
Rect R(double left, double right, double top, double bottom) {
  return {Px(left), Px(right), Px(top), Px(bottom)};
}
std::string Text(Currency value) { return value.ToText(); }

// One node's children fed through the column in order: where each drawn one goes (none for a
// gathered one), and the totals the column is left with.
TEST(TreeLayoutTest, ChildrenArePackedFromTheTopAndThinOnesGathered) {
  struct Case {
    const char* what;
    Rect node;
    std::uint64_t total;
    double smallLimit;
    std::vector<ChildSizes> children;
    std::vector<std::optional<Rect>> placed;
    std::string running, small, smallFiles;
  };
  const auto kNone = std::nullopt;
  const Case cases[] = {
      // Shares 60, 5, 30 and 3 pixels: the 300-byte child starts where the 600-byte one ends,
      // not below the gathered one.
      {"worked example",
       R(0, 100, 0, 100),
       1000,
       15,
       {{Bytes(600), Bytes(10)},
        {Bytes(50), Bytes(5)},
        {Bytes(300), Bytes(20)},
        {Bytes(30), Bytes(7)}},
       {R(100, 200, 0, 60), kNone, R(100, 200, 60, 90), kNone},
       "900",
       "80",
       "12"},
      // A share of exactly the limit is gathered, one just above it drawn.
      {"share at the limit",
       R(0, 100, 0, 100),
       10000,
       15,
       {{Bytes(1500), Bytes(1)}, {Bytes(1501), Bytes(2)}},
       {kNone, R(100, 200, 0, 15.01)},
       "1501",
       "1500",
       "1"},
      // The share is taken in single precision: 15.0000001 pixels is 15 as a float, and
      // gathered; 15.000002 stays above it (and ends at 15 in four decimals).
      {"single precision",
       R(0, 100, 0, 100),
       1000000000,
       15,
       {{Bytes(150000001), Bytes(0)}, {Bytes(150000020), Bytes(0)}},
       {kNone, R(100, 200, 0, 15)},
       "150000020",
       "150000001",
       "0"},
      // Edges are positions of running totals, each rounded to four decimals from the node's
      // top, never sums of rounded heights; the child column is as wide as the node's.
      {"fractional edges below an offset top",
       R(200, 250, 10.5, 20.5),
       3,
       2,
       {{Bytes(1), Bytes(0)}, {Bytes(1), Bytes(0)}, {Bytes(1), Bytes(0)}},
       {R(250, 300, 10.5, 13.8333), R(250, 300, 13.8333, 17.1667), R(250, 300, 17.1667, 20.5)},
       "3",
       "0",
       "0"},
      // Exabytes in a tall column, laid out to the half pixel.
      {"huge sizes",
       R(0, 100, 0, 1079),
       std::uint64_t{1} << 62,
       15,
       {{Bytes(std::uint64_t{1} << 61), Bytes(std::uint64_t{1} << 40)},
        {Bytes(std::uint64_t{1} << 50), Bytes(std::uint64_t{1} << 49)}},
       {R(100, 200, 0, 539.5), kNone},
       "2305843009213693952",
       "1125899906842624",
       "562949953421312"},
      // A node of no bytes (a folder still being scanned) places nothing and divides by nothing.
      {"node of no bytes",
       R(0, 100, 0, 100),
       0,
       15,
       {{Bytes(0), Bytes(0)}, {Bytes(0), Bytes(0)}},
       {kNone, kNone},
       "0",
       "0",
       "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildColumn column = StartChildColumn(c.node, Bytes(c.total), c.smallLimit);
    std::vector<std::optional<Rect>> placed;
    for (const ChildSizes& child : c.children) placed.push_back(PlaceChild(column, child));
    EXPECT_EQ(placed, c.placed);
    EXPECT_EQ(Text(column.running), c.running);
    EXPECT_EQ(Text(column.small), c.small);
    EXPECT_EQ(Text(column.smallFiles), c.smallFiles);
  }
}

// The summary blocks below the drawn children of a 1000-byte node in a 100-pixel column
// (0.1 pixels a byte), from a column filled to `running` with `small` gathered bytes holding
// `smallFiles` bytes of files.
TEST(TreeLayoutTest, SummaryBlocksFollowTheChildren) {
  struct Case {
    const char* what;
    std::uint64_t running, small, smallFiles, own;
    SummaryChoice choice;
    SummaryLayout expected;
  };
  constexpr SummaryChoice kAll{true, true, true};
  const auto kNone = std::nullopt;
  const Case cases[] = {
      {"worked example",
       900,
       80,
       12,
       20,
       kAll,
       {R(100, 200, 90, 98), R(200, 300, 90, 91.2), R(100, 200, 98, 100)}},
      // Without the small-folders block its share is not reserved: the own files follow the
      // children directly, and there is no small-files block either.
      {"small folders off",
       900,
       80,
       12,
       20,
       {false, true, true},
       {kNone, kNone, R(100, 200, 90, 92)}},
      {"small files not asked for",
       900,
       80,
       12,
       20,
       {true, false, true},
       {R(100, 200, 90, 98), kNone, R(100, 200, 98, 100)}},
      {"small folders without files",
       900,
       80,
       0,
       20,
       kAll,
       {R(100, 200, 90, 98), kNone, R(100, 200, 98, 100)}},
      // One pixel is too thin to draw, but keeps its room: the own files start a pixel lower.
      {"one-pixel small folders", 800, 10, 10, 90, kAll, {kNone, kNone, R(100, 200, 81, 90)}},
      {"one-pixel own files",
       900,
       80,
       12,
       10,
       kAll,
       {R(100, 200, 90, 98), R(200, 300, 90, 91.2), kNone}},
      {"own files off",
       900,
       80,
       12,
       20,
       {true, true, false},
       {R(100, 200, 90, 98), R(200, 300, 90, 91.2), kNone}},
      // A drive counting its free space: what the blocks cover ends well above the bottom.
      {"free space left empty", 400, 0, 0, 100, kAll, {kNone, kNone, R(100, 200, 40, 50)}},
      // Nothing gathered and no files of its own: nothing below the children.
      {"nothing to summarise", 1000, 0, 0, 0, kAll, {kNone, kNone, kNone}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildColumn column = StartChildColumn(R(0, 100, 0, 100), Bytes(1000), 15);
    column.running = Bytes(c.running);
    column.small = Bytes(c.small);
    column.smallFiles = Bytes(c.smallFiles);
    const SummaryLayout layout = LayOutSummaries(column, Bytes(c.own), c.choice);
    EXPECT_EQ(layout.smallDirs, c.expected.smallDirs);
    EXPECT_EQ(layout.smallFiles, c.expected.smallFiles);
    EXPECT_EQ(layout.ownFiles, c.expected.ownFiles);
    // The small-folders block goes where SmallDirsBlock says, which the drawing asks before it
    // reads the options that depend on the block's height.
    if (layout.smallDirs) {
      EXPECT_EQ(*layout.smallDirs, SmallDirsBlock(column));
    }
  }
}

}  // namespace
}  // namespace bramblet
