// SPDX-License-Identifier: MIT
#include "render/modNavigate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "model/modMain.h"
#include "support/TempTree.h"

namespace bramblet {
namespace {

// The list does not exist before the first ClearBlocks of the process, so that state is checked
// in a fresh process of its own (the "threadsafe" style runs the test body in a new copy of the
// test program).
TEST(modNavigateDeathTest, BeforeTheFirstClearEveryQueryFindsNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool empty = Blocks().empty();
        for (const auto& [x, y] : {std::pair{0, 0}, {-5, 7}, {100, 100}}) {
          empty = empty && ToolTipAt(x, y).empty() && ObjectAt(x, y) == nullptr;
        }
        std::exit(empty ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

class modNavigateTest : public testing::Test {
 protected:
  // Real nodes (not populated: the registry only holds them).
  std::shared_ptr<iDirObj> Node(const std::string& name) {
    tree_.Folder(name);
    return CreateDirObj((tree_ / name).string(), nullptr);
  }
  test::TempTree tree_;
};

TEST_F(modNavigateTest, AfterClearingNothingIsFound) {
  ClearBlocks();
  AddBlock(0, 10, 0, 10, "old", Node("old"));
  ClearBlocks();
  EXPECT_TRUE(Blocks().empty());
  EXPECT_EQ(ToolTipAt(5, 5), "");
  EXPECT_EQ(ObjectAt(5, 5), nullptr);
}

// A parent column (0-100), its two children stacked (100-200; 0-60 and 60-90), a summary block
// below them (90-98), the small-files block beside it (200-300) and a block registered twice.
TEST_F(modNavigateTest, TheLastRegisteredContainingBlockWins) {
  const auto first = Node("first"), second = Node("second"), root = Node("root");
  const auto twiceA = Node("twiceA"), twiceB = Node("twiceB");
  ClearBlocks();
  AddBlock(100, 200, 0, 60, "first", first);
  AddBlock(100, 200, 60, 90, "second", second);
  AddBlock(100, 200, 90, 98, "small dirs", nullptr);
  AddBlock(200, 300, 90, 98, "small files", nullptr);
  AddBlock(0, 100, 0, 100, "root", root);
  AddBlock(400, 450, 0, 10, "twice A", twiceA);
  AddBlock(400, 450, 0, 10, "twice B", twiceB);
  AddBlock(500, 490, 0, 10, "inverted", Node("inverted"));  // left beyond right: no point

  struct Case {
    int x, y;
    const char* caption;
    std::shared_ptr<iDirObj> node;
  };
  const Case cases[] = {
      {50, 50, "root", root},
      {100, 30, "root", root},   // parent-child edge: the parent, registered later
      {100, 100, "root", root},  // the parent's bottom right corner
      {150, 30, "first", first},
      {200, 60, "second", second},        // right edge and the edge between two: the lower one
      {150, 90, "small dirs", nullptr},   // a summary block answers with its text, no node
      {200, 94, "small files", nullptr},  // the edge beside the small-files block
      {300, 98, "small files", nullptr},  // right and bottom edges belong to the block
      {150, 99, "", nullptr},             // below the last block of the column
      {301, 94, "", nullptr},             // right of it
      {-1, 50, "", nullptr},
      {425, 5, "twice B", twiceB},
      {495, 5, "", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToolTipAt(c.x, c.y), c.caption) << c.x << "," << c.y;
    EXPECT_EQ(ObjectAt(c.x, c.y), c.node) << c.x << "," << c.y;
  }
  ASSERT_EQ(Blocks().size(), 8u);
  EXPECT_EQ(Blocks()[4].Caption(), "root");
  EXPECT_EQ(Blocks()[4].Left(), 0);
  EXPECT_EQ(Blocks()[4].Bottom(), 100);
}

TEST_F(modNavigateTest, BlocksKeepTheirNodesAliveUntilTheNextClear) {
  auto node = Node("kept");
  const std::weak_ptr<iDirObj> watch = node;
  std::string caption = "caption";
  ClearBlocks();
  AddBlock(0, 10, 0, 10, caption, std::move(node));
  caption = "changed";  // the caption was copied
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(ObjectAt(3, 3), watch.lock());
  EXPECT_EQ(ToolTipAt(3, 3), "caption");
  ClearBlocks();
  EXPECT_TRUE(watch.expired());
}

TEST_F(modNavigateTest, ExtremeCoordinatesCompareAsSignedIntegers) {
  ClearBlocks();
  AddBlock(INT32_MIN, -1, INT32_MIN, INT32_MAX, "negative half", nullptr);
  EXPECT_EQ(ToolTipAt(INT32_MIN, 0), "negative half");
  EXPECT_EQ(ToolTipAt(-1, INT32_MAX), "negative half");
  EXPECT_EQ(ToolTipAt(0, 0), "");
}

}  // namespace
}  // namespace bramblet
