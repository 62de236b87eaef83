// The graph window on the offscreen platform: its load, the tick's redraw triggers, tooltips,
// navigation by click, the panel following the window's minimised state, and a close request.
#include <QScreen>
#include <QSignalSpy>
#include <QTextDocument>
#include <QToolTip>

#include "WindowsFixture.h"
#include "platform/SettingKeys.h"
#include "platform/Settings.h"
#include "platform/Surface.h"
#include "ui/Twips.h"

namespace bramblet::test {
namespace {

constexpr std::int32_t kGrey = 224 + 256 * 224 + 65536 * 224;

class GraphTest : public WindowsTest {
 protected:
  // top/docs (6000 bytes), top/music (3000 bytes) and 1000 bytes of top's own files; scanned.
  void ScanTop() {
    tree.File("top/docs/a.bin", 6000);
    tree.File("top/music/b.bin", 3000);
    tree.File("top/own.bin", 1000);
    ChangeTo((tree / "top").string());
    ASSERT_TRUE(modMain().oRoot);
    graph->tmrCaption_Timer();
  }

  std::string Top() const { return SystemPath(tree / "top"); }

  std::int32_t Pixel(int x, int y) { return Graph().surface().PointColour(x, y); }
};

TEST_F(GraphTest, LoadSetsCaptionAndPlacementAndTheFirstTickShowsThePanel) {
  graph = std::make_unique<frmGraph>();
  graph->tmrCaption().stop();
  EXPECT_EQ(graph->windowTitle(), QStringLiteral("Bramblet v1.3.4"));

  graph->show();
  EXPECT_EQ(Graph().geometry(), graph->rect());
  EXPECT_EQ(graph->Panel(), nullptr);
  graph->tmrCaption_Timer();
  ASSERT_NE(graph->Panel(), nullptr);
  EXPECT_TRUE(Panel().isVisible());
  // The outer frame, now that the window is framed, 960 twips inside every screen edge.
  const int x = PixelsX(960, graph.get());
  const int y = PixelsY(960, graph.get());
  const QRect screen = graph->screen()->geometry();
  EXPECT_EQ(graph->frameGeometry(), QRect(x, y, screen.width() - 2 * x, screen.height() - 2 * y));
  // Nothing to show yet: the surface shows light grey.
  EXPECT_EQ(Graph().grab().toImage().pixel(10, 10), qRgb(224, 224, 224));
}

TEST_F(GraphTest, ATickDrawsOnlyWhenOneOfItsTriggersFired) {
  Start();
  ScanTop();
  QSignalSpy drawings(graph.get(), &frmGraph::drawn);
  SharedState& state = modMain();

  graph->tmrCaption_Timer();
  EXPECT_EQ(drawings.count(), 0) << "nothing changed";

  state.bRedraw = true;
  graph->tmrCaption_Timer();
  EXPECT_EQ(drawings.count(), 1) << "redraw request";
  EXPECT_FALSE(state.bRedraw);

  state.sStatus = SystemPath(tree / "top" / "docs");
  graph->tmrCaption_Timer();
  EXPECT_EQ(drawings.count(), 2) << "status";
  EXPECT_EQ(graph->windowTitle().toStdString(),
            "Bramblet v1.3.4: " + (tree / "top" / "docs").string());
  state.sStatus.clear();
  graph->tmrCaption_Timer();
  EXPECT_EQ(drawings.count(), 3) << "status back to empty";
  EXPECT_EQ(graph->windowTitle(), QStringLiteral("Bramblet v1.3.4"));

  graph->setWindowTitle(QStringLiteral("something else"));
  graph->tmrCaption_Timer();
  EXPECT_EQ(drawings.count(), 4) << "caption";

  graph->resize(graph->width() - 40, graph->height() - 30);
  graph->tmrCaption_Timer();
  EXPECT_EQ(drawings.count(), 5) << "size";
  EXPECT_EQ(Graph().surface().ScaleHeight(), Graph().height());
  const clsBlock* root = BlockOf(Top());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Bottom(), Graph().height() - 1);

  graph->resize(graph->size());
  graph->tmrCaption_Timer();
  EXPECT_EQ(drawings.count(), 5) << "same size again";
}

TEST_F(GraphTest, TheLiveRootIsDrawnInsteadOfTheRootAndNothingWithoutARoot) {
  Start();
  ScanTop();
  SharedState& state = modMain();
  const auto docs = (*state.oRoot->Children())[0];
  ASSERT_EQ(docs->Path(), SystemPath(tree / "top" / "docs"));
  QSignalSpy drawings(graph.get(), &frmGraph::drawn);

  state.oLiveRoot = docs;
  state.bRedraw = true;
  graph->tmrCaption_Timer();
  ASSERT_EQ(drawings.count(), 1);
  EXPECT_NE(BlockOf(docs->Path()), nullptr);
  EXPECT_EQ(BlockOf(Top()), nullptr);

  const auto root = state.oRoot;
  state.oRoot.reset();
  state.bRedraw = true;
  graph->tmrCaption_Timer();
  EXPECT_EQ(drawings.count(), 1);
  EXPECT_FALSE(state.bRedraw) << "the request counts as served";
  state.oRoot = root;
}

TEST_F(GraphTest, AnEmptyRootKeepsThePreviousPictureAndItsBlocks) {
  Start();
  ScanTop();
  tree.Folder("empty");
  ChangeTo((tree / "empty").string());
  QSignalSpy drawings(graph.get(), &frmGraph::drawn);
  const std::int32_t before = Pixel(5, 5);
  graph->tmrCaption_Timer();
  EXPECT_EQ(drawings.count(), 0);
  EXPECT_EQ(Pixel(5, 5), before);
  EXPECT_NE(BlockOf(Top()), nullptr);
  EXPECT_EQ(ToolTipAt(5, 5), BlockOf(Top())->Caption());
}

TEST_F(GraphTest, TheKeyIsDrawnUnlessShowKeyIsZero) {
  Start();
  ScanTop();
  const int right = Graph().width() - 1;
  const int bottom = Graph().height() - 1;
  // The key's black frame touches the surface's bottom right corner.
  EXPECT_EQ(Pixel(right, bottom), kBlack);

  WriteSetting(keys::kShowKey, "0");
  modMain().bRedraw = true;
  graph->tmrCaption_Timer();
  EXPECT_EQ(Pixel(right, bottom), kGrey);
}

TEST_F(GraphTest, ThePointerSetsTheTooltipOfTheBlockUnderIt) {
  Start();
  ScanTop();
  const clsBlock* docs = BlockOf(SystemPath(tree / "top" / "docs"));
  ASSERT_NE(docs, nullptr);
  QTest::mouseMove(&Graph(), Centre(*docs));
  QTextDocument shown;
  shown.setHtml(Graph().toolTip());
  EXPECT_EQ(shown.toPlainText().toStdString(), docs->Caption());

  QTest::mouseMove(&Graph(), QPoint(Graph().width() - 20, 5));
  EXPECT_TRUE(Graph().toolTip().isEmpty());
}

class ClickTest : public GraphTest, public ::testing::WithParamInterface<Qt::MouseButton> {};

TEST_P(ClickTest, AClickOnAChildMakesItTheRootWithAnyButton) {
  Start();
  ScanTop();
  const std::string docs = SystemPath(tree / "top" / "docs");
  const clsBlock* block = BlockOf(docs);
  ASSERT_NE(block, nullptr);
  QTest::mouseClick(&Graph(), GetParam(), Qt::ShiftModifier, Centre(*block));
  ASSERT_TRUE(modMain().oRoot);
  EXPECT_EQ(modMain().oRoot->Path(), docs);
  EXPECT_TRUE(modMain().bRedraw);
  EXPECT_EQ(ReadSetting(keys::kMostRecent, ""), docs);

  graph->tmrCaption_Timer();
  const clsBlock* root = BlockOf(docs);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Top(), 0);
  EXPECT_EQ(root->Bottom(), Graph().height() - 1);
}

INSTANTIATE_TEST_SUITE_P(Buttons, ClickTest,
                         ::testing::Values(Qt::LeftButton, Qt::RightButton, Qt::MiddleButton));

TEST_F(GraphTest, AClickOnTheRootGoesUpAndRescansTheParentFolder) {
  Start();
  ScanTop();
  tree.File("beside/c.bin", 4000);
  const auto old = modMain().oRoot;
  QTest::mouseClick(&Graph(), Qt::LeftButton, {}, Centre(*BlockOf(Top())));

  const std::string parent = SystemPath(tree.Root());
  SharedState& state = modMain();
  ASSERT_TRUE(state.oRoot);
  EXPECT_EQ(state.oRoot->Path(), parent);
  EXPECT_EQ(state.oScanRoot, state.oRoot);
  EXPECT_FALSE(state.oLiveRoot);
  EXPECT_TRUE(state.bRedraw);
  EXPECT_EQ(state.oRoot->TotalSize(), Currency::FromWhole(14000));
  EXPECT_EQ(ReadSetting(keys::kMostRecent, ""), parent);

  graph->tmrCaption_Timer();
  EXPECT_NE(BlockOf(parent), nullptr);
  EXPECT_NE(BlockOf(SystemPath(tree / "beside")), nullptr);
}

// Roots that have no parent: a group, a share and the top drive. Their blocks are registered by
// hand, since such roots cannot be scanned here.
TEST_F(GraphTest, AClickOnARootWithoutParentOnlyStoresItsPath) {
  tree.Folder("one");
  tree.Folder("two");
  const std::string group = (tree / "one").string() + ";" + (tree / "two").string();
  const std::vector<std::string> roots = {group, "\\\\nosuchserver\\share", "\\"};
  Start();
  for (const std::string& text : roots) {
    SCOPED_TRACE(text);
    SharedState& state = modMain();
    state.oRoot = CreateDirObj(text, nullptr);
    state.bRedraw = false;
    ClearBlocks();
    AddBlock(0, 99, 0, 99, "root", state.oRoot);
    const auto root = state.oRoot;
    QTest::mouseClick(&Graph(), Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(state.oRoot, root);
    EXPECT_FALSE(state.bRedraw);
    EXPECT_EQ(ReadSetting(keys::kMostRecent, ""), root->Path());
  }
}

TEST_F(GraphTest, AClickOnEmptySpaceOrASummaryBlockRedrawsTheSameRoot) {
  // Each tiny folder is too thin for a block of its own; together they make a summary block.
  tree.File("top/big/a.bin", 100000);
  for (int i = 0; i < 5; ++i) tree.File("top/tiny" + std::to_string(i) + "/f", 2000);
  tree.File("top/own.bin", 30000);
  Start();
  ChangeTo((tree / "top").string());
  graph->tmrCaption_Timer();
  const auto root = modMain().oRoot;

  std::vector<QPoint> points = {QPoint(Graph().width() - 20, 5)};
  for (const clsBlock& block : Blocks()) {
    if (!block.Object() && block.Bottom() - block.Top() > 2) points.push_back(Centre(block));
  }
  ASSERT_GE(points.size(), 4u) << "empty space, the small folders, their files and the own files";
  for (const QPoint& point : points) {
    SCOPED_TRACE(point.x());
    WriteSetting(keys::kMostRecent, "elsewhere");
    modMain().bRedraw = false;
    QTest::mouseClick(&Graph(), Qt::LeftButton, {}, point);
    EXPECT_EQ(modMain().oRoot, root);
    EXPECT_TRUE(modMain().bRedraw);
    EXPECT_EQ(ReadSetting(keys::kMostRecent, ""), Top());
  }
}

TEST_F(GraphTest, ThePanelIsHiddenWhileTheGraphIsMinimised) {
  Start();
  graph->showMinimized();
  graph->tmrCaption_Timer();
  EXPECT_FALSE(Panel().isVisible());
  graph->showNormal();
  graph->tmrCaption_Timer();
  EXPECT_TRUE(Panel().isVisible());
}

TEST_F(GraphTest, ACloseRequestIsHandledAsExit) {
  Start();
  graph->close();
  EXPECT_EQ(endStatus, 0);
  EXPECT_TRUE(graph->isVisible());
  const auto stored = StoredKeys(settings);
  for (const char* key : {"Window X", "Window Y", "Window H", "Window W"}) {
    EXPECT_EQ(stored.count(key), 1u) << key;
  }
}

}  // namespace
}  // namespace bramblet::test
