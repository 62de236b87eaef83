// SPDX-License-Identifier: MIT
// The windows on a chain of 100 000 nested folders, as a user meets one: "Change To:" scans it
// while the graph keeps drawing, a click zooms in, and a click on the root of a folder deep in
// the chain goes up and scans its parent.
#include <QPushButton>
#include <QTest>
#include <string>

#include "WindowsFixture.h"

namespace bramblet {
namespace {

using test::BlockOf;
using test::Centre;
using test::SystemPath;

class DeepChainWindowsTest : public test::WindowsTest {};

TEST_F(DeepChainWindowsTest, AChainOfAHundredThousandFoldersIsScannedDrawnAndClimbed) {
  constexpr std::size_t kDepth = 100000;
  tree.Chain("chain", kDepth, "d", 99);
  const std::string top = SystemPath(tree / "chain");
  // A folder deep in the chain whose path still fits the path box (32 767 characters).
  std::string deep = top;
  for (std::size_t i = 0; i < 10000; ++i) deep += "\\d";

  std::size_t drawings = 0;
  Start(true);  // real timers: the graph draws inside the scan's pumps
  QObject::connect(graph.get(), &frmGraph::drawn, [&] { ++drawings; });
  ChangeTo(top);
  SharedState& state = modMain();
  ASSERT_TRUE(state.oRoot);
  EXPECT_TRUE(state.oRoot->Path() == top);
  EXPECT_EQ(state.oRoot->TotalSize(), Currency::FromBytes(99));
  EXPECT_EQ(state.oLiveRoot, nullptr);
  Tick();
  ASSERT_NE(BlockOf(top), nullptr);
  EXPECT_GT(drawings, 0u);

  // A click on the first level's block makes it the root.
  const clsBlock* first = BlockOf(top + "\\d");
  ASSERT_NE(first, nullptr);
  QTest::mouseClick(&Graph(), Qt::LeftButton, {}, Centre(*first));
  EXPECT_TRUE(state.oRoot->Path() == top + "\\d");

  // Deep in the chain, beyond the path-length limit: the root goes up by a scan of its parent.
  ChangeTo(deep);
  ASSERT_TRUE(state.oRoot);
  ASSERT_TRUE(state.oRoot->Path() == deep);
  Tick();
  const clsBlock* root = BlockOf(deep);
  ASSERT_NE(root, nullptr);
  QTest::mouseClick(&Graph(), Qt::LeftButton, {}, Centre(*root));
  ASSERT_TRUE(state.oRoot);
  EXPECT_TRUE(state.oRoot->Path() == deep.substr(0, deep.size() - 2));
  EXPECT_EQ(state.oRoot->TotalSize(), Currency::FromBytes(99));
  EXPECT_EQ(state.oScanRoot, state.oRoot);
  EXPECT_TRUE(messages.empty());
}

}  // namespace
}  // namespace bramblet
