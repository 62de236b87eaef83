// SPDX-License-Identifier: MIT
// The control panel on the offscreen platform: its load on a new and on a used store, the scan of
// the command line, "Change To:", Apply, the options toggle, collapsing, Exit and a restart, and
// what the panel and the graph do while a scan runs.
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <fstream>
#include <functional>
#include <optional>
#include <set>

#include "WindowsFixture.h"
#include "model/Colour.h"
#include "platform/DisplayText.h"
#include "platform/NumberText.h"
#include "platform/settings/SettingKeys.h"
#include "platform/settings/Settings.h"
#include "support/RenameWatch.h"
#include "ui/Twips.h"
#include "ui/frmColour.h"

namespace bramblet::test {
namespace {

// Drives the control panel through its named widgets and checks what reaches the settings store,
// the shared state of modMain(), the message recorder and the window geometry. A test prepares the
// store or the command line first, because the panel reads them while it loads, then calls Start
// and clicks or ticks by hand. A scan runs inside the click that asks for it, so code that must
// act during a scan is put into the event pump. A restart is played by destroying the graph window
// and calling Start again on the same store.
class PanelTest : public WindowsTest {
 protected:
  QLineEdit& Box(const char* name) { return Find<QLineEdit>(name); }
  QPushButton& Button(const char* name) { return Find<QPushButton>(name); }
  QCheckBox& Check(const char* name) { return Find<QCheckBox>(name); }
  QComboBox& List(const char* name) { return Find<QComboBox>(name); }
  QLabel& Label(const char* name) { return Find<QLabel>(name); }

  // The result is packed with red in the lowest byte, the form the store holds in decimal: yellow
  // (255, 255, 0) is 255 + 255 * 256 = 65535.
  PackedColour BandColour(int band) {
    const QColor c =
        Box(("txtDays" + std::to_string(band)).c_str()).palette().color(QPalette::Base);
    return PackRgb(c.red(), c.green(), c.blue());
  }

  // The click is handled before this returns, including a scan it starts. It goes straight to the
  // widget, so cmdApply can be pressed while the options are still collapsed.
  void Click(const char* button) { QTest::mouseClick(&Button(button), Qt::LeftButton); }
};

TEST_F(PanelTest, AFirstStartSeedsTheBandsAndShowsTheDefaults) {
  Start();
  const std::map<std::string, std::string> seeded = {
      {"Colour 1", "65535"},    {"Colour 2", "65280"},    {"Colour 3", "16776960"},
      {"Colour 4", "16711680"}, {"Colour 5", "16711935"}, {"Colour 6", "255"},
      {"Days 1", "1"},          {"Days 2", "7"},          {"Days 3", "30"},
      {"Days 4", "92"},         {"Days 5", "365"}};
  // The whole store is compared, so this also shows that the other options, such as the depth of
  // 999, appear as defaults without being written. Band 6 has a stored colour but no stored limit.
  EXPECT_EQ(StoredKeys(settings), seeded);

  EXPECT_EQ(Panel().windowTitle(), QStringLiteral("Controls"));
  EXPECT_EQ(Box("txtNew").text(), QStringLiteral("/"));
  EXPECT_EQ(Box("txtCur").text(), QStringLiteral("/"));
  EXPECT_FALSE(Box("txtCur").isEnabled());
  EXPECT_EQ(Box("txtLevels").text(), QStringLiteral("999"));
  EXPECT_EQ(Box("txtWidth").text(), QStringLiteral("100"));
  for (const char* box : {"chkFiles", "chkSmallDirs", "chkColourRec", "chkShowKey"}) {
    EXPECT_TRUE(Check(box).isChecked()) << box;
  }
  EXPECT_EQ(List("lstFreeSpace").currentText(), QStringLiteral("Never"));
  EXPECT_EQ(List("lstColour").currentText(),
            QStringLiteral("according to date of last file change"));
  const std::vector<std::pair<QString, PackedColour>> bands = {
      {"1", PackRgb(255, 255, 0)}, {"7", PackRgb(0, 255, 0)},     {"30", PackRgb(0, 255, 255)},
      {"92", PackRgb(0, 0, 255)},  {"365", PackRgb(255, 0, 255)}, {"++++", PackRgb(255, 0, 0)}};
  // Bands are numbered from 1 in the widget names and from 0 in `bands`, hence the - 1. Band 6
  // shows "++++" in a disabled box, as it has no upper limit to type.
  for (int band = 1; band <= 6; ++band) {
    EXPECT_EQ(Box(("txtDays" + std::to_string(band)).c_str()).text(), bands[band - 1].first);
    EXPECT_EQ(BandColour(band), bands[band - 1].second) << band;
  }
  EXPECT_FALSE(Box("txtDays6").isEnabled());
  EXPECT_EQ(Button("cmdSize").text(), QStringLiteral("Show Options"));
  EXPECT_FALSE(modMain().oRoot) << "no command line, no scan";
  EXPECT_TRUE(messages.empty());

  // Until the first tick by hand the current path is the "/" from loading. With no root to show,
  // the tick turns it into "?" and leaves "Change To:" enabled.
  Tick();
  EXPECT_EQ(Label("lblCur").text(), QStringLiteral("Showing:"));
  EXPECT_EQ(Box("txtCur").text(), QStringLiteral("?"));
  EXPECT_TRUE(Button("cmdChange").isEnabled());
}

TEST_F(PanelTest, ASecondStartWritesNothing) {
  // The path is stored with backslashes, as nodes hold it, while the box at the end of the test
  // shows it with slashes.
  WriteSetting(keys::kMostRecent, SystemPath(tree.Root()));
  Start();
  graph.reset();
  // Taken after the first start has seeded the bands. A write replaces the file, so even storing
  // equal values again would show as another inode, which comparing the keys alone would miss.
  const auto files = StoreFiles(settings);
  const auto keys = StoredKeys(settings);
  Start();
  EXPECT_EQ(StoreFiles(settings), files);
  EXPECT_EQ(StoredKeys(settings), keys);
  EXPECT_EQ(Box("txtNew").text().toStdString(), tree.Root().string());
}

// A stored path comes into the box as paths are typed ("/" between names) wherever that form
// names the same folder when read back; a name holding a "\" or ending in a space keeps the
// system's text. Either way "Change To:" on the box as shown scans the folder that was stored.
TEST_F(PanelTest, AStoredPathIsShownAsPathsAreTyped) {
  tree.File("plain/x/y/f", 100);
  tree.File("odd/back\\slash/f", 100);
  tree.File("odd/trailing /f", 100);
  const std::string plain = SystemPath(tree / "plain" / "x" / "y");
  const std::string backslash = SystemPath(tree / "odd") + "\\back\xEF\x81\x9Cslash";
  const std::string trailing = SystemPath(tree / "odd") + "\\trailing\xEF\x80\xA0";
  const std::string group = SystemPath(tree / "plain") + ";" + SystemPath(tree / "odd");
  struct Case {
    std::string stored, shown;
    bool scan;
  };
  const Case cases[] = {
      {plain, (tree / "plain" / "x" / "y").string(), true},
      {group, (tree / "plain").string() + ";" + (tree / "odd").string(), true},
      {backslash, backslash, true},
      {trailing, trailing, true},
      {"\\\\server\\share", "\\\\server\\share", false},  // a share is never a folder
      {"\\\\server\\share\\docs;" + plain,
       "\\\\server\\share\\docs;" + (tree / "plain" / "x" / "y").string(), false},
      {"/tmp/typed", "/tmp/typed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    WriteSetting(keys::kMostRecent, c.stored);
    Start();
    EXPECT_EQ(Box("txtNew").text().toStdString(), c.shown);
    if (c.scan) {
      Click("cmdChange");
      EXPECT_TRUE(messages.empty());
      ASSERT_TRUE(modMain().oRoot);
      EXPECT_EQ(modMain().oRoot->Path(), c.stored);
      EXPECT_EQ(modMain().oRoot->TotalSize(), Currency::FromWhole(c.stored == group ? 300 : 100));
    }
    graph.reset();
    ResetSharedState();
  }
}

// The real timers run: the first tick of the graph window shows the panel, and the scan of the
// command line that follows must let the graph window's timer draw the growing tree.
TEST_F(PanelTest, TheCommandLineIsScannedAtStartWhileTheGraphKeepsDrawing) {
  tree.File("scan/a/f", 1000);
  tree.File("scan/b/f", 2000);
  tree.File("scan/c/d/f", 500);
  const std::string path = (tree / "scan").string();
  SetCommandLineText(path);

  graph = std::make_unique<frmGraph>();
  int drawings = 0;
  QObject::connect(graph.get(), &frmGraph::drawn, [&drawings] { ++drawings; });
  bool pumping = false;
  bool scanningShown = false;
  bool enterIgnored = false;
  bool drawnDuringScan = false;
  SetEventPump([&] {
    QCoreApplication::processEvents();
    SharedState& state = modMain();
    if (pumping || state.sStatus.empty()) return;
    pumping = true;
    if (!scanningShown) {
      scanningShown = QTest::qWaitFor([&] {
        return Label("lblCur").text() == QStringLiteral("Scanning:") &&
               !Button("cmdChange").isEnabled() &&
               Box("txtCur").text().toStdString() == DisplayText(modMain().sStatus.Text());
      });
      const auto root = state.oRoot;
      QTest::keyClick(&Box("txtNew"), Qt::Key_Return);
      enterIgnored = state.oRoot == root;
    }
    if (!drawnDuringScan && state.oLiveRoot && state.oLiveRoot->TotalSize() > Currency()) {
      const int before = drawings;
      drawnDuringScan = QTest::qWaitFor([&] { return drawings > before; });
    }
    pumping = false;
  });
  graph->show();

  ASSERT_TRUE(QTest::qWaitFor([] { return modMain().oScanRoot != nullptr; }, 20000));
  EXPECT_TRUE(scanningShown);
  EXPECT_TRUE(enterIgnored) << "Enter while scanning";
  EXPECT_TRUE(drawnDuringScan);
  EXPECT_EQ(modMain().oRoot->Path(), SystemPath(tree / "scan"));
  EXPECT_EQ(modMain().oRoot->TotalSize(), Currency::FromWhole(3500));
  EXPECT_EQ(ReadSetting(keys::kMostRecent, ""), path);
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return Label("lblCur").text() == QStringLiteral("Showing:") &&
           Button("cmdChange").isEnabled() && Box("txtCur").text().toStdString() == path &&
           BlockOf(SystemPath(tree / "scan")) != nullptr;
  }));
}

// A command line that is no folder (here, quoted) is reported once, by the check that follows
// the first show; the window system's own first activation (made at once by this platform) does
// not repeat it, and a later activation finds txtCur changed by the ticks.
TEST_F(PanelTest, ABadCommandLineIsReportedOnce) {
  const std::string quoted = "\"" + tree.Root().string() + "\"";
  SetCommandLineText(quoted);
  Start();
  QCoreApplication::processEvents();
  EXPECT_TRUE(Panel().isActiveWindow());
  // The quotes are treated as part of the name: the folder inside them exists, yet the quoted text
  // is looked up and reported whole.
  const std::vector<std::string> expected = {"Specified Folder (" + quoted + ") does not exist"};
  EXPECT_EQ(messages, expected);
  EXPECT_FALSE(modMain().oRoot);

  // With no root the ticks change txtCur to "?". The activation sent next then finds a text other
  // than the one reported and adds no second message.
  Tick();
  QEvent activate(QEvent::WindowActivate);
  QCoreApplication::sendEvent(&Panel(), &activate);
  QCoreApplication::processEvents();
  EXPECT_EQ(messages, expected);
}

TEST_F(PanelTest, ChangeToValidatesSinglePathsAndLists) {
  tree.Folder("data");
  tree.Folder("work");
  const std::string data = (tree / "data").string();
  const std::string work = (tree / "work").string();
  const std::string gone = (tree / "gone").string();
  const std::string nowhere = (tree / "nowhere").string();
  const auto missing = [](const std::string& element) {
    return "Specified Folder (" + element + ") does not exist";
  };
  struct Case {
    std::string typed;
    std::string trimmed;
    std::vector<std::string> messages;
    std::optional<NodeClass> scannedClass;  // none: nothing scanned
  };
  const std::vector<Case> cases = {
      {"  " + data + "  ", data, {}, NodeClass::Folder},
      {data + ";" + work, data + ";" + work, {}, NodeClass::Group},
      {data + ";;" + work, data + ";;" + work, {missing("")}, std::nullopt},
      {data + ";", data + ";", {missing("")}, std::nullopt},
      {" " + nowhere + " ; " + gone + " ",
       nowhere + " ; " + gone,
       {missing(nowhere), missing(gone)},
       std::nullopt},
      {nowhere, nowhere, {missing(nowhere)}, std::nullopt},
      {"", "", {missing("")}, std::nullopt},
      {"   ", "", {missing("")}, std::nullopt},
      {"\"" + data + "\"", "\"" + data + "\"", {missing("\"" + data + "\"")}, std::nullopt},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE("typed: [" + c.typed + "]");
    ResetSharedState();
    messages.clear();
    WriteSetting(keys::kMostRecent, "before");
    ChangeTo(c.typed);
    EXPECT_EQ(Box("txtNew").text().toStdString(), c.trimmed);
    EXPECT_EQ(messages, c.messages);
    const SharedState& state = modMain();
    if (!c.scannedClass) {
      EXPECT_FALSE(state.oRoot);
      EXPECT_FALSE(state.bRedraw);
      EXPECT_EQ(ReadSetting(keys::kMostRecent, ""), "before");
      continue;
    }
    ASSERT_TRUE(state.oRoot);
    EXPECT_EQ(state.oRoot->Class(), *c.scannedClass);
    EXPECT_EQ(state.oScanRoot, state.oRoot);
    EXPECT_FALSE(state.oLiveRoot);
    EXPECT_TRUE(state.bRedraw);
    EXPECT_EQ(ReadSetting(keys::kMostRecent, ""), c.trimmed);
  }
}

TEST_F(PanelTest, ApplyNormalisesTheDepthAndTheWidth) {
  WriteSetting(keys::kDisplayLevels, "7");
  WriteSetting(keys::kLevelWidth, "120");
  struct Case {
    const char* box;
    const char* key;
    const char* typed;
    const char* result;
  };
  // Halves round to the even neighbour (2.5 gives 2, 3.5 gives 4, 50.5 gives 50) and the result is
  // held to 1 to 32767 for the depth and 50 to 500 for the width. Text that is no plain number, "2
  // weeks" and the empty text included, gives the earlier 7 or 120.
  const std::vector<Case> cases = {
      {"txtLevels", "Display Levels", "0", "1"},
      {"txtLevels", "Display Levels", "-5", "1"},
      {"txtLevels", "Display Levels", "2.5", "2"},
      {"txtLevels", "Display Levels", "3.5", "4"},
      {"txtLevels", "Display Levels", " 12 ", "12"},
      {"txtLevels", "Display Levels", "99999", "32767"},
      {"txtLevels", "Display Levels", "-99999", "1"},
      {"txtLevels", "Display Levels", "abc", "7"},
      {"txtLevels", "Display Levels", "", "7"},
      {"txtWidth", "Level Width", "20", "50"},
      {"txtWidth", "Level Width", "900", "500"},
      {"txtWidth", "Level Width", "75.5", "76"},
      {"txtWidth", "Level Width", "50.5", "50"},
      {"txtWidth", "Level Width", "99999", "500"},
      {"txtWidth", "Level Width", "-99999", "50"},
      {"txtWidth", "Level Width", "2 weeks", "120"},
      {"txtWidth", "Level Width", "", "120"},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.box) + " [" + c.typed + "]");
    // Both boxes are reset, since Apply reads both and the one not under test would otherwise
    // still hold the result of an earlier row.
    Box("txtLevels").setText(QStringLiteral("7"));
    Box("txtWidth").setText(QStringLiteral("120"));
    Box(c.box).setText(QString::fromUtf8(c.typed));
    Click("cmdApply");
    EXPECT_EQ(Box(c.box).text().toStdString(), c.result);
    EXPECT_EQ(ReadSetting(c.key, ""), c.result);
    // Apply has just stored this row's result. Without putting the old values back, "abc" would
    // follow the 1 left by "-99999" and not the 7 it is expected to return to.
    WriteSetting(keys::kDisplayLevels, "7");
    WriteSetting(keys::kLevelWidth, "120");
  }
}

TEST_F(PanelTest, ApplyStoresEveryOptionAndTheNextStartShowsThem) {
  Start();
  Click("cmdSize");
  Check("chkFiles").setChecked(false);
  Check("chkColourRec").setChecked(false);
  Check("chkShowKey").setChecked(false);
  List("lstFreeSpace").setCurrentIndex(2);
  List("lstColour").setCurrentIndex(0);
  // A day limit is stored as typed, unlike the depth and the width, so text that is no number must
  // come back unchanged after the restart.
  Box("txtDays1").setText(QStringLiteral("2 weeks"));
  Click("cmdApply");

  // Apply writes the options nobody touched as well. Check boxes are stored as 0 or 1 and lists as
  // the index of the chosen row, and the disabled box of band 6 is stored as "++++".
  const std::map<std::string, std::string> expected = {{"Display Levels", "999"},
                                                       {"Level Width", "100"},
                                                       {"Display Files", "0"},
                                                       {"Include Small Dir Summary", "1"},
                                                       {"Free Space", "2"},
                                                       {"Highlight", "0"},
                                                       {"Highlight Recursive", "0"},
                                                       {"Show Key", "0"},
                                                       {"Colour 1", "65535"},
                                                       {"Colour 2", "65280"},
                                                       {"Colour 3", "16776960"},
                                                       {"Colour 4", "16711680"},
                                                       {"Colour 5", "16711935"},
                                                       {"Colour 6", "255"},
                                                       {"Days 1", "2 weeks"},
                                                       {"Days 2", "7"},
                                                       {"Days 3", "30"},
                                                       {"Days 4", "92"},
                                                       {"Days 5", "365"},
                                                       {"Days 6", "++++"}};
  EXPECT_EQ(StoredKeys(settings), expected);
  EXPECT_TRUE(modMain().bRedraw);
  EXPECT_FALSE(modMain().oRoot) << "Apply scans nothing";
  // Apply also collapses the options that were opened at the start of the test.
  EXPECT_EQ(Button("cmdSize").text(), QStringLiteral("Show Options"));

  graph.reset();
  Start();
  EXPECT_FALSE(Check("chkShowKey").isChecked());
  EXPECT_FALSE(Check("chkColourRec").isChecked());
  EXPECT_FALSE(Check("chkFiles").isChecked());
  EXPECT_TRUE(Check("chkSmallDirs").isChecked());
  EXPECT_EQ(List("lstFreeSpace").currentIndex(), 2);
  EXPECT_EQ(List("lstColour").currentIndex(), 0);
  EXPECT_EQ(Box("txtDays1").text(), QStringLiteral("2 weeks"));
}

TEST_F(PanelTest, ShowAndHideOptionsSwitchBetweenTheTwoHeights) {
  Start();
  // The layout is measured in twips, 1440 to the inch. At 15 twips per pixel the two heights are
  // 69 and 293 pixels; going through PixelsY keeps the test right at other resolutions.
  const int hidden = PixelsY(1035, &Panel());
  const int shown = PixelsY(4395, &Panel());
  EXPECT_EQ(Panel().height(), hidden);
  Click("cmdSize");
  EXPECT_EQ(Panel().height(), shown);
  EXPECT_EQ(Button("cmdSize").text(), QStringLiteral("Hide Options"));
  Click("cmdSize");
  EXPECT_EQ(Panel().height(), hidden);
  EXPECT_EQ(Button("cmdSize").text(), QStringLiteral("Show Options"));
}

TEST_F(PanelTest, ShowOptionsNearTheScreensBottomGrowsUpwards) {
  Start();
  const int screenHeight = Panel().screen()->geometry().height();
  const int bottom = screenHeight - 10;
  // Puts the lower edge of the frame 10 pixels above the screen's end, where the 3360 twips of
  // options have no room below. The frame's height is used because move() places the frame, title
  // bar included.
  Panel().move(Panel().x(), bottom - Panel().frameGeometry().height());
  Click("cmdSize");
  EXPECT_EQ(Panel().height(), PixelsY(4395, &Panel()));
  // The lower edge stays and the top moves up. It is computed as top plus height because
  // QRect::bottom() is one pixel less.
  EXPECT_EQ(Panel().frameGeometry().top() + Panel().frameGeometry().height(), bottom);
}

TEST_F(PanelTest, ACloseRequestCollapsesToADockedBarAndTheNextRestores) {
  Start();
  QTest::keyClick(&Panel(), Qt::Key_Escape);
  EXPECT_TRUE(Panel().isVisible()) << "Escape";
  // Kept from before the collapse, to be compared with the size after the second close request.
  const QSize size = Panel().frameGeometry().size();

  Panel().close();
  EXPECT_TRUE(Panel().isVisible());
  const QRect bar = Panel().frameGeometry();
  const QRect window = graph->frameGeometry();
  // Right after the close request the bar is 1100 twips wide and flush with the graph's right
  // edge; the distance of 1200 twips comes only with the next tick.
  EXPECT_EQ(bar.width(), PixelsX(1100, &Panel()));
  EXPECT_EQ(bar.top(), window.top());
  EXPECT_EQ(bar.left(), window.left() + window.width() - bar.width());

  // Docked from the next tick on, 1200 twips in from the graph's right edge, following it.
  graph->move(window.left() + 30, window.top() + 20);
  Tick();
  // Read again after the move, so the docking is measured against where the window really is.
  const QRect moved = graph->frameGeometry();
  EXPECT_EQ(Panel().frameGeometry().top(), moved.top());
  EXPECT_EQ(Panel().frameGeometry().left(),
            moved.left() + moved.width() - bar.width() - PixelsX(1200, &Panel()));

  Panel().close();
  const QRect restored = Panel().frameGeometry();
  EXPECT_EQ(restored.size(), size);
  // Pulled back inside the screen, 240 twips from its right edge.
  const int screenWidth = Panel().screen()->geometry().width();
  const int expectedLeft = std::min(Panel().frameGeometry().left(),
                                    screenWidth - restored.width() - PixelsX(240, &Panel()));
  EXPECT_EQ(restored.left(), expectedLeft);
  EXPECT_LE(restored.left() + restored.width(), screenWidth - PixelsX(240, &Panel()));
}

// Apply and Exit write their keys with one replacement of the store's file each (a reader never
// sees half an Apply); the keys new to the file follow the old ones in the order written.
TEST_F(PanelTest, ApplyAndExitEachReplaceTheStoreOnce) {
  struct Case {
    const char* button;
    std::vector<std::string> newKeys;
  };
  const Case cases[] = {
      {"cmdApply",
       {"Display%20Levels", "Level%20Width", "Display%20Files", "Include%20Small%20Dir%20Summary",
        "Free%20Space", "Highlight", "Highlight%20Recursive", "Days%206", "Show%20Key"}},
      {"cmdExit", {"Window%20Y", "Window%20X", "Window%20H", "Window%20W"}},
  };
  Start();
  Click("cmdSize");
  const std::filesystem::path file = settings.Folder() / "QTX.ini";
  const auto keysInFile = [&] {
    std::vector<std::string> keys;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      if (const auto equals = line.find('='); equals != std::string::npos) {
        keys.push_back(line.substr(0, equals));
      }
    }
    return keys;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    std::vector<std::string> expected = keysInFile();
    ASSERT_FALSE(expected.empty()) << "the start seeded the store";
    expected.insert(expected.end(), c.newKeys.begin(), c.newKeys.end());
    test::RenameWatch watch(settings.Folder());
    ASSERT_TRUE(watch.Watching());
    Click(c.button);
    EXPECT_EQ(watch.RenamesOnto("QTX.ini"), 1);
    EXPECT_EQ(keysInFile(), expected);
  }
  EXPECT_EQ(endStatus, 0);
}

TEST_F(PanelTest, ExitStoresTheOuterGeometryAndARestartRestoresIt) {
  Start();
  graph->move(100, 80);
  graph->resize(600, 400);
  const QRect outer = graph->frameGeometry();
  Click("cmdExit");
  EXPECT_EQ(endStatus, 0);
  const double tx = TwipsPerPixelX(graph.get());
  const double ty = TwipsPerPixelY(graph.get());
  const auto stored = StoredKeys(settings);
  // Exit stores the frame's place and size in twips, as the text of a single-precision number. A
  // left edge at pixel 100 with 15 twips per pixel is stored as 1500.
  EXPECT_EQ(stored.at("Window X"), SingleText(static_cast<float>(outer.left() * tx)));
  EXPECT_EQ(stored.at("Window Y"), SingleText(static_cast<float>(outer.top() * ty)));
  EXPECT_EQ(stored.at("Window W"), SingleText(static_cast<float>(outer.width() * tx)));
  EXPECT_EQ(stored.at("Window H"), SingleText(static_cast<float>(outer.height() * ty)));

  // The end of the program is only recorded, so the window is still alive after Exit and has to be
  // destroyed before the restart.
  graph.reset();
  Start();
  EXPECT_EQ(graph->frameGeometry(), outer);
  // The panel sits with its bottom edge on the graph's top plus its client height, centred.
  const QRect panel = Panel().frameGeometry();
  EXPECT_EQ(panel.top() + panel.height(), outer.top() + graph->height());
  // The halves are whole-number divisions that may each drop half a pixel, hence the tolerance of
  // 1.
  EXPECT_LE(std::abs(panel.left() + panel.width() / 2 - (outer.left() + outer.width() / 2)), 1);
}

// Stored geometry that no screen could show (written by hand or by another program) is kept to
// the screen: the window is never larger than it, never wholly off it, and Exit stores what was
// shown. Values within the screen are restored exactly (the test above).
TEST_F(PanelTest, HostileStoredGeometryIsKeptToTheScreen) {
  const std::string huge = "34" + std::string(37, '0');  // 3.4e38, near the largest float
  const std::string big = "1" + std::string(29, '0');
  struct Case {
    std::string x, y, h, w;
  };
  // The rows cover values too large for an int, the same with a negative position, sizes of
  // millions of pixels that an int still holds, a negative height with a zero width, and an
  // ordinary size placed far off the screen.
  const Case cases[] = {
      {huge, huge, huge, huge},
      {"-" + big, "-" + big, big, big},
      {"1500", "1200", "250000000", "250000000"},
      {"-250000000", "250000000", "-5000", "0"},
      {"99999", "-99999", "3000", "4000"},
  };
  for (const Case& c : cases) {
    WriteSetting(keys::kWindowX, c.x);
    WriteSetting(keys::kWindowY, c.y);
    WriteSetting(keys::kWindowH, c.h);
    WriteSetting(keys::kWindowW, c.w);
    Start();
    const QRect screen = graph->screen()->availableGeometry();
    const QRect shown = graph->frameGeometry();
    EXPECT_LE(shown.width(), screen.width()) << c.x << " " << c.w;
    EXPECT_LE(shown.height(), screen.height()) << c.x << " " << c.h;
    // The window may hang over an edge, but part of it has to lie within the screen's usable area.
    EXPECT_TRUE(shown.intersects(screen)) << c.x << " " << c.y;
    Click("cmdExit");
    const auto stored = StoredKeys(settings);
    const double tx = TwipsPerPixelX(graph.get());
    const double ty = TwipsPerPixelY(graph.get());
    // Exit must replace the values written above with those of the frame on the screen, so the
    // next start does not meet them again.
    EXPECT_EQ(stored.at("Window W"), SingleText(static_cast<float>(shown.width() * tx)));
    EXPECT_EQ(stored.at("Window H"), SingleText(static_cast<float>(shown.height() * ty)));
    EXPECT_EQ(stored.at("Window X"), SingleText(static_cast<float>(shown.left() * tx)));
    graph.reset();
  }
}

TEST_F(PanelTest, FocusOnThePathBoxSelectsItsText) {
  Start();
  Panel().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Panel()));
  Box("txtNew").setText(QStringLiteral("/some/path"));
  // Focus is first moved elsewhere, so that the next line is a real change and delivers a focus
  // event.
  Button("cmdSize").setFocus(Qt::TabFocusReason);
  // QLineEdit selects its text by itself when focus comes by Tab but not when it comes by mouse,
  // so with this reason the selection has to come from the panel.
  Box("txtNew").setFocus(Qt::MouseFocusReason);
  QCoreApplication::processEvents();
  EXPECT_EQ(Box("txtNew").selectedText(), QStringLiteral("/some/path"));
}

// While a scan runs its pumps deliver user input: a click on the graph changes the root at once,
// Apply stores and requests a redraw, and a band colour button opens the picker, which the scan
// waits for.
TEST_F(PanelTest, AClickAnApplyAndAColourPickDuringAScan) {
  tree.File("s/a/f", 1000);
  tree.File("s/b/f", 2000);
  tree.File("s/c/f", 3000);
  Start();
  std::shared_ptr<iDirObj> clicked;
  std::shared_ptr<iDirObj> scanned;
  bool done = false;
  SetEventPump([&] {
    QCoreApplication::processEvents();
    SharedState& state = modMain();
    if (done || !state.oLiveRoot || !(state.oLiveRoot->TotalSize() > Currency())) return;
    // Set before the clicks below, because the picker runs an event loop of its own and the pump
    // must not repeat these steps if it is entered again.
    done = true;
    // The click replaces oRoot, so the scan's own root is kept here to check its total after the
    // scan.
    scanned = state.oRoot;
    // Start() has stopped the timers, so the partial tree is drawn by hand; without this there
    // would be no block to click.
    graph->tmrCaption_Timer();
    const clsBlock* block = BlockOf(SystemPath(tree / "s" / "a"));
    ASSERT_NE(block, nullptr);
    clicked = block->Object();
    QTest::mouseClick(&Graph(), Qt::LeftButton, {}, Centre(*block));
    EXPECT_EQ(state.oRoot, clicked);

    // Cleared after the click on the graph, so that finding it true below is the work of Apply.
    state.bRedraw = false;
    Box("txtLevels").setText(QStringLiteral("3"));
    Click("cmdApply");
    EXPECT_EQ(ReadSetting(keys::kDisplayLevels, ""), "3");
    EXPECT_TRUE(state.bRedraw);

    // Queued before the button is pressed: that click does not return until the picker closes, and
    // the timer fires inside the picker's event loop. The point (2, 2) lies in the first swatch,
    // which is black.
    QTimer::singleShot(0, [this] {
      QTest::mouseClick(&Panel().Picker()->picColour(), Qt::LeftButton, {}, QPoint(2, 2));
    });
    Click("cmdDays1");
    EXPECT_EQ(BandColour(1), kBlack);
  });
  ChangeTo((tree / "s").string());

  ASSERT_TRUE(done);
  const SharedState& state = modMain();
  EXPECT_EQ(state.oRoot, clicked) << "the clicked node is shown once the scan has ended";
  EXPECT_EQ(state.oScanRoot, state.oRoot);
  EXPECT_EQ(scanned->TotalSize(), Currency::FromWhole(6000)) << "the scan went on to the end";
  EXPECT_EQ(ReadSetting(keys::Colour(1), ""), "65535") << "not applied";
}

// Tab goes through the panel row by row, left to right, and comes back round.
TEST_F(PanelTest, TabFollowsTheRows) {
  Start();
  Click("cmdSize");
  // The disabled boxes txtCur and txtDays6 are left out, as Tab passes over them; band 6 is
  // reached through its colour button only.
  const std::vector<std::string> rows = {
      "cmdChange",    "txtNew",       "cmdSize",  "cmdExit",   "txtWidth",     "txtLevels",
      "lstFreeSpace", "chkSmallDirs", "chkFiles", "lstColour", "chkColourRec", "chkShowKey",
      "txtDays1",     "cmdDays1",     "txtDays2", "cmdDays2",  "txtDays3",     "cmdDays3",
      "txtDays4",     "cmdDays4",     "txtDays5", "cmdDays5",  "cmdDays6",     "cmdApply"};
  QWidget& first = Find<QWidget>("cmdChange");
  std::vector<std::string> order = {first.objectName().toStdString()};
  // The focus chain is a ring through the widgets of the window, so the walk ends when it is back
  // at cmdChange. It also holds widgets that Tab does not stop at, which the condition below
  // drops.
  for (QWidget* w = first.nextInFocusChain(); w != &first; w = w->nextInFocusChain()) {
    if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->window() == &Panel()) {
      order.push_back(w->objectName().toStdString());
    }
  }
  EXPECT_EQ(order, rows);
}

// What the panel's size folds away is out of Tab's order and out of what readers find: with the
// options folded (at start, after Apply) Tab goes round the path row and the two buttons alone,
// and the panel's accessible tree holds no option box and not the note about rescanning; in the
// bar, nothing of it. Shown, every control is back.
TEST_F(PanelTest, WhatThePanelFoldsAwayIsOutOfTabsOrderAndTheReadersTree) {
  Start();
  Panel().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Panel()));
  // The controls that Tab reaches from "Change To:" round to it, in order.
  const auto tabRound = [this] {
    QWidget& first = Button("cmdChange");
    first.setFocus(Qt::TabFocusReason);
    std::vector<std::string> order;
    for (int presses = 0; presses < 60; ++presses) {
      QWidget* focused = Panel().focusWidget();
      if (focused == nullptr || (presses > 0 && focused == &first)) break;
      order.push_back(focused->objectName().toStdString());
      QTest::keyClick(focused, Qt::Key_Tab);
    }
    return order;
  };
  // The objects and the texts of the panel's accessible tree.
  const auto readersTree = [this] {
    std::set<std::string> found;
    std::vector<QAccessibleInterface*> open = {QAccessible::queryAccessibleInterface(&Panel())};
    while (!open.empty()) {
      QAccessibleInterface* node = open.back();
      open.pop_back();
      if (node->object() != nullptr && !node->object()->objectName().isEmpty())
        found.insert(node->object()->objectName().toStdString());
      if (!node->text(QAccessible::Name).isEmpty())
        found.insert(node->text(QAccessible::Name).toStdString());
      for (int i = 0; i < node->childCount(); ++i) {
        if (QAccessibleInterface* child = node->child(i)) open.push_back(child);
      }
    }
    return found;
  };
  const std::vector<std::string> folded = {"cmdChange", "txtNew", "cmdSize", "cmdExit"};
  const std::vector<std::string> all = {
      "cmdChange",    "txtNew",       "cmdSize",  "cmdExit",   "txtWidth",     "txtLevels",
      "lstFreeSpace", "chkSmallDirs", "chkFiles", "lstColour", "chkColourRec", "chkShowKey",
      "txtDays1",     "cmdDays1",     "txtDays2", "cmdDays2",  "txtDays3",     "cmdDays3",
      "txtDays4",     "cmdDays4",     "txtDays5", "cmdDays5",  "cmdDays6",     "cmdApply"};
  const std::string note = Label("Label5").text().toStdString();
  struct Step {
    const char* what;
    std::function<void()> action;
    std::vector<std::string> tabs;  // empty: Tab reaches nothing
  };
  const Step steps[] = {
      {"at start", [] {}, folded},
      {"Show Options", [this] { Click("cmdSize"); }, all},
      {"Apply", [this] { Click("cmdApply"); }, folded},
      {"the bar", [this] { Panel().close(); }, {}},
      {"back from the bar", [this] { Panel().close(); }, folded},
      {"Show Options again", [this] { Click("cmdSize"); }, all},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.action();
    QCoreApplication::processEvents();
    if (step.tabs.empty()) {
      EXPECT_EQ(Panel().focusWidget() != nullptr && Panel().focusWidget()->isVisible(), false);
    } else {
      EXPECT_EQ(tabRound(), step.tabs);
    }
    const std::set<std::string> found = readersTree();
    const bool optionsShown = step.tabs.size() == all.size();
    for (const char* option : {"txtWidth", "lstColour", "chkShowKey", "frameColours", "txtDays1",
                               "cmdDays6", "cmdApply", "Label5"}) {
      EXPECT_EQ(found.count(option), optionsShown ? 1u : 0u) << option;
    }
    EXPECT_EQ(found.count(note), optionsShown ? 1u : 0u) << "the note";
    EXPECT_EQ(found.count("cmdChange"), step.tabs.empty() ? 0u : 1u);
  }
  // After Apply from the keyboard, the focus is on "Show Options", where the options come back.
  Button("cmdApply").setFocus(Qt::TabFocusReason);
  QTest::keyClick(&Button("cmdApply"), Qt::Key_Space);
  EXPECT_EQ(Panel().focusWidget(), &Button("cmdSize"));
}

// In the face the layout is made for (Liberation Sans) and in DejaVu Sans alone, which is wider,
// every caption fits the room the style gives its text, and no control runs under the control
// that follows it on the same rows; a caption is made narrower or smaller only as far as needed.
TEST_F(PanelTest, EveryCaptionFitsAndNoneRunsUnderItsNeighbour) {
  Start();
  Click("cmdSize");
  for (const char* family : {"Liberation Sans", "DejaVu Sans"}) {
    SCOPED_TRACE(family);
    QFont base(QString::fromLatin1(family));
    base.setPointSizeF(8.25);
    // Qt silently substitutes a font that is not installed. The widths would then be those of
    // another face, so the test fails for this family and goes on to the next.
    if (QFontInfo(base).family() != base.family()) {
      ADD_FAILURE() << family << " is not installed";
      continue;
    }
    Panel().FitCaptions(base);
    for (QWidget* control : Panel().findChildren<QWidget*>()) {
      const QString name = control->objectName();
      SCOPED_TRACE(name.toStdString());
      QString text;
      QRect room;  // where the style draws the caption, in the control's coordinates
      QStyle& style = *control->style();
      if (auto* label = qobject_cast<QLabel*>(control)) {
        // A label that wraps may be wider than its room on one line, so measuring its whole text
        // would fail it wrongly.
        if (label->wordWrap()) continue;
        text = label->text();
        room = label->contentsRect();
      } else if (auto* box = qobject_cast<QCheckBox*>(control)) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        text = box->text();
        room = style.subElementRect(QStyle::SE_CheckBoxContents, &option, box);
      } else if (auto* button = qobject_cast<QPushButton*>(control)) {
        QStyleOptionButton option;
        option.initFrom(button);
        text = button->text();
        room = style.subElementRect(QStyle::SE_PushButtonContents, &option, button);
      } else if (auto* list = qobject_cast<QComboBox*>(control)) {
        QStyleOptionComboBox option;
        option.initFrom(list);
        option.editable = false;
        // Any row of the list can become the current one, so the one with the most characters is
        // measured and not just the one shown.
        for (int i = 0; i < list->count(); ++i) {
          if (list->itemText(i).size() > text.size()) text = list->itemText(i);
        }
        room =
            style.subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list);
      } else if (auto* edit = qobject_cast<QLineEdit*>(control);
                 edit != nullptr && name.startsWith(QStringLiteral("txtDays"))) {
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.lineWidth = style.pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
        text = edit->text();
        // A QLineEdit keeps 2 more pixels free on each side of its text, inside the rectangle the
        // style gives it.
        room =
            style.subElementRect(QStyle::SE_LineEditContents, &option, edit).adjusted(2, 0, -2, 0);
      } else {
        // Widgets without a caption, and path or number boxes whose text may scroll, skip both the
        // width check and the neighbour check.
        continue;
      }
      const QFont& font = control->font();
      EXPECT_LE(QFontMetrics(font).horizontalAdvance(text), room.width()) << text.toStdString();
      EXPECT_GE(font.pointSizeF(), 6.5);
      // A stretch of 0 means that none was set and counts as the normal 100. Captions may be
      // narrowed to 75 percent and, by the check above, reduced to 6.5 points, but no further.
      EXPECT_GE(font.stretch() == 0 ? 100 : font.stretch(), 75);
      // Not covered: the control ends before any sibling that starts right of it on its rows.
      const QRect own = control->geometry();
      for (QWidget* other :
           control->parentWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        const QRect theirs = other->geometry();
        // Only siblings starting further right are compared, so a pair is looked at from its left
        // member. Direct children of one parent share coordinates, which lets the rectangles be
        // compared as they are.
        if (other == control || theirs.left() <= own.left()) continue;
        // True when the two share at least one pixel row: 10 to 20 and 15 to 25 do, 10 to 20 and
        // 21 to 30 do not.
        if (theirs.top() <= own.bottom() && own.top() <= theirs.bottom()) {
          EXPECT_LT(own.right(), theirs.left()) << "under " << other->objectName().toStdString();
        }
      }
    }
  }
  // Where the face fits, nothing is changed: in Liberation Sans the captions of the check boxes
  // keep the panel's size and width.
  QFont liberation(QStringLiteral("Liberation Sans"));
  liberation.setPointSizeF(8.25);
  // This follows the pass with the wider face, so it also checks that fitting starts afresh from
  // the font given and does not keep the earlier reductions.
  Panel().FitCaptions(liberation);
  for (const char* box : {"chkSmallDirs", "chkFiles", "chkColourRec", "chkShowKey"}) {
    EXPECT_EQ(Check(box).font().pointSizeF(), 8.25) << box;
  }
}

// The band boxes write their limits in black or white by the luminance of the band's colour,
// in the light palette and in a dark one (which would give white text on yellow otherwise).
TEST_F(PanelTest, BandLimitsContrastWithTheirColourInAnyPalette) {
  const QPalette light = QApplication::palette();
  QPalette dark = light;
  for (const auto& [role, colour] :
       std::vector<std::pair<QPalette::ColorRole, QColor>>{{QPalette::Window, QColor(53, 53, 53)},
                                                           {QPalette::WindowText, Qt::white},
                                                           {QPalette::Base, QColor(35, 35, 35)},
                                                           {QPalette::Text, Qt::white},
                                                           {QPalette::Button, QColor(53, 53, 53)},
                                                           {QPalette::ButtonText, Qt::white}}) {
    dark.setColor(role, colour);
  }
  // Of the seeded colours only pure blue, band 4, is dark enough to need white text.
  const std::vector<QColor> seeded = {Qt::black, Qt::black, Qt::black,
                                      Qt::white, Qt::black, Qt::black};
  for (const QPalette& palette : {light, dark}) {
    SCOPED_TRACE(palette.color(QPalette::Window).name().toStdString());
    // Set before Start so that the panel is built under this palette.
    QApplication::setPalette(palette);
    Start();
    for (int band = 1; band <= 6; ++band) {
      const QLineEdit& box = Box(("txtDays" + std::to_string(band)).c_str());
      // The box of band 6 is disabled and draws with the disabled group's colours; reading the
      // active group would check a colour that is not on the screen.
      const QPalette::ColorGroup group = box.isEnabled() ? QPalette::Active : QPalette::Disabled;
      const QColor text = box.palette().color(group, QPalette::Text);
      EXPECT_EQ(text, seeded[band - 1]) << band;
    }
    // What the screen shows: dark ink inside the frame of band 1's yellow box.
    QLineEdit& yellow = Box("txtDays1");
    // The 3 pixels cut from each side leave out the frame, whose dark lines would be counted as
    // ink.
    const QImage shown = yellow.grab(yellow.rect().adjusted(3, 3, -3, -3)).toImage();
    int inked = 0;
    for (int y = 0; y < shown.height(); ++y) {
      // qGray gives 0 for black, 215 for the yellow ground and 255 for white, so below 80 only
      // dark text counts; white text would leave the sum at 0.
      for (int x = 0; x < shown.width(); ++x) inked += qGray(shown.pixel(x, y)) < 80;
    }
    EXPECT_GT(inked, 5);
    graph.reset();
  }
  // The palette belongs to the whole application, so without this the dark one would carry over to
  // later tests in the same process.
  QApplication::setPalette(light);
}

}  // namespace
}  // namespace bramblet::test
