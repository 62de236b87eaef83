// SPDX-License-Identifier: MIT
// The graph window on the offscreen platform: its load, the tick's redraw triggers, tooltips,
// navigation by click, the panel following the window's minimised state, and a close request.
#include <QScreen>
#include <QSignalSpy>
#include <QTextDocument>
#include <QToolTip>
#include <cstdio>
#include <cstdlib>

#include "WindowsFixture.h"
#include "platform/Surface.h"
#include "platform/routing/ServiceChooser.h"
#include "platform/settings/SettingKeys.h"
#include "platform/settings/Settings.h"
#include "ui/Twips.h"
#include "ui/frmColour.h"

namespace bramblet::test {
namespace {

constexpr std::int32_t kGrey = 224 + 256 * 224 + 65536 * 224;

class GraphTest : public WindowsTest {
 protected:
  std::string Top() const { return SystemPath(tree / "top"); }

  std::int32_t Pixel(int x, int y) { return Graph().surface().PointColour(x, y); }
};

TEST_F(GraphTest, LoadSetsCaptionAndPlacementAndTheFirstTickShowsThePanel) {
  graph = std::make_unique<frmGraph>();
  graph->tmrCaption().stop();
  EXPECT_EQ(graph->windowTitle(), QStringLiteral("Bramblet v" BRAMBLET_PROJECT_VERSION));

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
            "Bramblet v" BRAMBLET_PROJECT_VERSION ": " + (tree / "top" / "docs").string());
  state.sStatus.clear();
  graph->tmrCaption_Timer();
  EXPECT_EQ(drawings.count(), 3) << "status back to empty";
  EXPECT_EQ(graph->windowTitle(), QStringLiteral("Bramblet v" BRAMBLET_PROJECT_VERSION));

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

// The graph is drawn at the screen's device pixel ratio, in the same logical pixels: run by the
// test command once as it is and once at QT_SCALE_FACTOR=2 (BRAMBLET_EXPECT_RATIO says which).
TEST_F(GraphTest, TheGraphAndThePickerDrawAtTheScreensPixelRatio) {
  Start();
  ScanTop();
  const double ratio = Graph().devicePixelRatioF();
  if (const char* expected = std::getenv("BRAMBLET_EXPECT_RATIO")) {
    EXPECT_EQ(ratio, std::atof(expected));
  }
  const QtSurface& surface = Graph().surface();
  EXPECT_EQ(surface.devicePixelRatio(), ratio);
  EXPECT_EQ(surface.ScaleWidth(), Graph().width());
  EXPECT_EQ(surface.ScaleHeight(), Graph().height());
  EXPECT_EQ(surface.image().height(), static_cast<int>(Graph().height() * ratio));
  const clsBlock* root = BlockOf(Top());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Bottom(), Graph().height() - 1) << "blocks stay in logical pixels";
  // On screen, the picture covers the widget pixel for pixel: the root's black left edge and
  // its white inside, at the device pixels of their logical ones.
  const QImage shown = Graph().grab().toImage();
  ASSERT_EQ(shown.height(), static_cast<int>(Graph().height() * ratio));
  const int y = static_cast<int>((root->Top() + root->Bottom()) / 2 * ratio);
  EXPECT_EQ(shown.pixel(static_cast<int>(root->Left() * ratio), y), qRgb(0, 0, 0));
  EXPECT_EQ(shown.pixel(static_cast<int>((root->Left() + 5) * ratio), y), qRgb(255, 255, 255));

  frmColour picker;
  picker.SetTag("0");
  picker.show();
  EXPECT_EQ(picker.picColour().surface().devicePixelRatio(), ratio);
  EXPECT_EQ(picker.picColour().surface().ScaleWidth(), picker.picColour().width());
  EXPECT_EQ(picker.picColour().surface().PointColour(3, 3), kWhite) << "the outline of black";
}

// The keyboard: a focus that appears at the first key press, on the root's block, and moves
// along the drawing's columns; the focused block's tooltip shows; the focus is drawn over the
// picture on screen, never into it.
class KeyboardTest : public GraphTest {
 protected:
  // The block under the drawn focus, or null.
  const clsBlock* Focused() {
    const auto& rect = Graph().FocusRect();
    if (!rect) return nullptr;
    for (const clsBlock& block : Blocks()) {
      if (QRect(QPoint(block.Left(), block.Top()), QPoint(block.Right(), block.Bottom())) == *rect)
        return &block;
    }
    return nullptr;
  }

  std::string FocusedCaption() {
    const clsBlock* block = Focused();
    return block != nullptr ? block->Caption() : "(none)";
  }

  void Key(int key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(&Graph(), static_cast<Qt::Key>(key), modifiers);
  }

  std::string Caption(const std::string& path) { return BlockOf(path)->Caption(); }
  std::string Docs() const { return SystemPath(tree / "top" / "docs"); }
  std::string Music() const { return SystemPath(tree / "top" / "music"); }
  // The blocks with no node: the root's own files, and docs's files in the next column.
  std::string FilesBlockRightOf(const clsBlock& block) {
    for (const clsBlock& other : Blocks()) {
      if (!other.Object() && other.Left() == block.Right() && other.Top() >= block.Top() &&
          other.Bottom() <= block.Bottom())
        return other.Caption();
    }
    return "(no files block)";
  }
};

TEST_F(KeyboardTest, TheArrowsMoveTheFocusAlongTheColumns) {
  Start();
  ScanTop();
  QTest::mouseMove(&Graph(), Centre(*BlockOf(Docs())));
  QTest::mouseClick(&Graph(), Qt::LeftButton, {}, QPoint(Graph().width() - 20, 5));
  graph->tmrCaption_Timer();
  EXPECT_FALSE(Graph().FocusRect()) << "no focus before the first key press";

  const std::string root = Caption(Top());
  const std::string docs = Caption(Docs());
  const std::string music = Caption(Music());
  const std::string ownFiles = FilesBlockRightOf(*BlockOf(Top()));
  ASSERT_NE(ownFiles.find("Files"), std::string::npos) << ownFiles;
  // Docs's own files stand right of docs; their column is the last.
  const std::string docsFiles = FilesBlockRightOf(*BlockOf(Docs()));
  struct Step {
    Qt::Key key;
    std::string focused;
  };
  const Step steps[] = {
      {Qt::Key_Down, root},        // the first press shows the focus on the root; it has no sibling
      {Qt::Key_Left, root},        // nor a parent
      {Qt::Key_Right, docs},       // the first child is the top one
      {Qt::Key_Down, music},       //
      {Qt::Key_Down, ownFiles},    // the root's own files are a child too
      {Qt::Key_Down, ownFiles},    // the last sibling stays
      {Qt::Key_Up, music},         //
      {Qt::Key_Up, docs},          //
      {Qt::Key_Up, docs},          // the first stays
      {Qt::Key_Right, docsFiles},  //
      {Qt::Key_Right, docsFiles},  // nothing right of the last column
      {Qt::Key_Left, docs},        //
      {Qt::Key_Left, root},        //
  };
  const QImage picture = Graph().surface().image();
  for (const Step& step : steps) {
    SCOPED_TRACE("step " + std::to_string(&step - steps));
    Key(step.key);
    EXPECT_EQ(FocusedCaption(), step.focused);
    // Its tooltip shows, as for the pointer.
    QTextDocument shown;
    shown.setHtml(QToolTip::text());
    EXPECT_EQ(shown.toPlainText().toStdString(), step.focused);
  }
  // On screen only: the surface's picture (what --snapshot writes) is unchanged, the window
  // shows the focus inside the root's frame.
  EXPECT_EQ(Graph().surface().image(), picture);
  const clsBlock& rootBlock = *BlockOf(Top());
  const QImage onScreen = Graph().grab().toImage();
  const double ratio = Graph().devicePixelRatioF();
  int marked = 0;
  for (int y = rootBlock.Top() + 1; y < rootBlock.Bottom(); ++y) {
    const int x = rootBlock.Left() + 1;
    const QRgb c = onScreen.pixel(static_cast<int>(x * ratio), static_cast<int>(y * ratio));
    marked += PackedFromQRgb(c) != Graph().surface().PointColour(x, y);
  }
  EXPECT_GT(marked, (rootBlock.Bottom() - rootBlock.Top()) / 4);

  // A redraw keeps the focus on its block.
  Key(Qt::Key_Right);
  Key(Qt::Key_Down);
  modMain().bRedraw = true;
  graph->resize(graph->width() - 30, graph->height() - 40);
  graph->tmrCaption_Timer();
  EXPECT_EQ(FocusedCaption(), Caption(Music()));
}

TEST_F(KeyboardTest, EnterAndBackspaceDoWhatClicksDo) {
  Start();
  ScanTop();
  Key(Qt::Key_Right);
  Key(Qt::Key_Down);  // music
  Key(Qt::Key_Return);
  ASSERT_TRUE(modMain().oRoot);
  EXPECT_EQ(modMain().oRoot->Path(), Music());
  EXPECT_TRUE(modMain().bRedraw);
  EXPECT_EQ(ReadSetting(keys::kMostRecent, ""), Music());
  graph->tmrCaption_Timer();
  EXPECT_EQ(BlockOf(Music())->Left(), 0);
  EXPECT_EQ(FocusedCaption(), Caption(Music())) << "the focus stays on the block, now the root";

  // Backspace: a click on the root, which goes up to its parent node.
  Key(Qt::Key_Backspace);
  EXPECT_EQ(modMain().oRoot->Path(), Top());
  EXPECT_EQ(ReadSetting(keys::kMostRecent, ""), Top());
  graph->tmrCaption_Timer();
  EXPECT_EQ(FocusedCaption(), Caption(Music()));

  // Enter on a block without a node (the root's own files): the same root, redrawn.
  Key(Qt::Key_Down);
  ASSERT_EQ(Focused()->Object(), nullptr);
  modMain().bRedraw = false;
  WriteSetting(keys::kMostRecent, "elsewhere");
  Key(Qt::Key_Enter);
  EXPECT_EQ(modMain().oRoot->Path(), Top());
  EXPECT_TRUE(modMain().bRedraw);
  EXPECT_EQ(ReadSetting(keys::kMostRecent, ""), Top());
}

TEST_F(KeyboardTest, F5ScansTheShownRootAgainButNotDuringAScan) {
  Start();
  ScanTop();
  const auto before = modMain().oRoot;
  tree.File("top/music/new.bin", 5000);

  modMain().sStatus = Docs();  // as while a scan runs
  Key(Qt::Key_F5);
  EXPECT_EQ(modMain().oRoot, before);
  modMain().sStatus.clear();

  Key(Qt::Key_F5);
  SharedState& state = modMain();
  ASSERT_TRUE(state.oRoot);
  EXPECT_NE(state.oRoot, before);
  EXPECT_EQ(state.oRoot->Path(), Top());
  EXPECT_EQ(state.oRoot->Class(), NodeClass::Folder);
  EXPECT_EQ(state.oRoot->TotalSize(), Currency::FromWhole(15000));
  EXPECT_EQ(state.oScanRoot, state.oRoot);
  EXPECT_TRUE(state.bRedraw);
  EXPECT_EQ(ReadSetting(keys::kMostRecent, ""), Top());
}

// An export that became unreadable since it was shown: F5 says why, as "Change To:" does, and
// keeps the tree on screen.
TEST_F(KeyboardTest, F5OnAnExportThatCannotBeReadAnyMoreSaysWhyAndKeepsTheTree) {
  InstallServiceChooser();
  const std::string good =
      "[1,2,{},[{\"name\":\"/srv\"},{\"name\":\"a\",\"asize\":100},"
      "[{\"name\":\"logs\"},{\"name\":\"b\",\"asize\":7}]]]";
  tree.File("web1.json", 0);
  const std::filesystem::path file = tree / "web1.json";
  const auto write = [&](const std::string& text) {
    std::FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
  };
  write(good);
  Start();
  ChangeTo(SystemPath(file));
  SharedState& state = modMain();
  ASSERT_TRUE(state.oRoot);
  const auto shown = state.oRoot;
  EXPECT_EQ(shown->TotalSize(), Currency::FromWhole(107));
  ASSERT_TRUE(messages.empty());

  write(good.substr(0, 45));  // cut inside the folder "logs"
  Key(Qt::Key_F5);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].starts_with("Cannot read export ")) << messages[0];
  EXPECT_NE(messages[0].find(" at byte "), std::string::npos) << messages[0];
  EXPECT_EQ(state.oRoot, shown);
  EXPECT_EQ(state.oRoot->TotalSize(), Currency::FromWhole(107));

  // "Change To:" of the same path says the same.
  ChangeTo(SystemPath(file));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], messages[0]);
  EXPECT_EQ(state.oRoot, shown);
}

TEST_F(KeyboardTest, CtrlQIsExitInBothWindows) {
  for (const bool inPanel : {false, true}) {
    SCOPED_TRACE(inPanel ? "panel" : "graph");
    Start();
    endStatus.reset();
    QWidget& window = inPanel ? static_cast<QWidget&>(Panel()) : *graph;
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Through the window system, as a key press arrives, so that shortcuts see it.
    QTest::keyClick(window.windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(endStatus, 0);
    EXPECT_EQ(StoredKeys(settings).count("Window W"), 1u);
    graph.reset();
  }
}

}  // namespace
}  // namespace bramblet::test
