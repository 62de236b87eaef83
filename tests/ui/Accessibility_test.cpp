// SPDX-License-Identifier: MIT
// What screen readers get from the windows, read through Qt's accessibility interfaces on the
// offscreen platform: the graph's blocks as children of picGraph with their names, descriptions,
// rectangles and press actions, focus events that follow the keyboard, children made anew at
// every drawing, a new root announced; the panel's names; the picker's swatches.
#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QStyle>
#include <QStyleFactory>
#include <QTextDocument>
#include <QToolTip>
#include <functional>
#include <utility>

#include "WindowsFixture.h"
#include "platform/settings/SettingKeys.h"
#include "platform/settings/Settings.h"
#include "ui/ReadablePalette.h"
#include "ui/frmColour.h"

namespace bramblet::test {
namespace {

class AccessibleGraphTest : public WindowsTest {
 protected:
  QAccessibleInterface& GraphInterface() {
    QAccessibleInterface* surface = QAccessible::queryAccessibleInterface(&Graph());
    if (surface == nullptr) throw std::runtime_error("picGraph has no accessible interface");
    return *surface;
  }

  // The child named `name`, or null.
  QAccessibleInterface* ChildNamed(const std::string& name) {
    QAccessibleInterface& surface = GraphInterface();
    for (int i = 0; i < surface.childCount(); ++i) {
      QAccessibleInterface* child = surface.child(i);
      if (child != nullptr && child->text(QAccessible::Name).toStdString() == name) return child;
    }
    return nullptr;
  }

  std::string Path(const char* relative) const { return SystemPath(tree / relative); }
};

TEST_F(AccessibleGraphTest, EveryDrawnBlockIsAChildWithItsLabelTooltipAndRectangle) {
  Start();
  ScanTop();
  QAccessibleInterface& surface = GraphInterface();
  EXPECT_EQ(surface.text(QAccessible::Name), QStringLiteral("Graph"));
  ASSERT_EQ(surface.childCount(), static_cast<int>(Blocks().size()));
  ASSERT_GE(Blocks().size(), 4u) << "top, docs, music and top's own files at least";

  const std::string top = (tree / "top").filename().string();
  struct Case {
    std::string name;
    std::string path;  // empty: a summary block, described by its tooltip
  };
  const Case cases[] = {
      {top + " 9.77K", Path("top")},
      {"docs 5.86K", Path("top/docs")},
      {"music 2.93K", Path("top/music")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QAccessibleInterface* child = ChildNamed(c.name);
    ASSERT_NE(child, nullptr);
    const clsBlock& block = *BlockOf(c.path);
    EXPECT_EQ(child->text(QAccessible::Description).toStdString(), block.Caption());
    EXPECT_EQ(child->role(), QAccessible::Button);
    EXPECT_EQ(child->parent(), &surface);
    EXPECT_EQ(surface.indexOfChild(child), static_cast<int>(&block - Blocks().data()));
    const QRect rect(Graph().mapToGlobal(QPoint(block.Left(), block.Top())),
                     Graph().mapToGlobal(QPoint(block.Right(), block.Bottom())));
    EXPECT_EQ(child->rect(), rect);
    EXPECT_EQ(surface.childAt(rect.center().x(), rect.center().y()), child);
  }
  // Summary blocks are named by their tooltip.
  int summaries = 0;
  for (int i = 0; i < surface.childCount(); ++i) {
    const clsBlock& block = Blocks()[i];
    if (block.Object()) continue;
    ++summaries;
    EXPECT_EQ(surface.child(i)->text(QAccessible::Name).toStdString(), block.Caption());
  }
  EXPECT_GE(summaries, 1);
}

TEST_F(AccessibleGraphTest, APressOnABlockDoesWhatAClickDoes) {
  Start();
  ScanTop();
  QAccessibleInterface* docs = ChildNamed("docs 5.86K");
  ASSERT_NE(docs, nullptr);
  QAccessibleActionInterface* actions = docs->actionInterface();
  ASSERT_NE(actions, nullptr);
  EXPECT_EQ(actions->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
  actions->doAction(QAccessibleActionInterface::pressAction());
  QCoreApplication::processEvents();
  ASSERT_TRUE(modMain().oRoot);
  EXPECT_EQ(modMain().oRoot->Path(), Path("top/docs"));
  EXPECT_EQ(ReadSetting(keys::kMostRecent, ""), Path("top/docs"));

  // A press queued for a picture that was then replaced does nothing.
  graph->tmrCaption_Timer();
  QAccessibleInterface* root = ChildNamed("docs 5.86K");
  ASSERT_NE(root, nullptr);
  root->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  modMain().bRedraw = true;
  graph->tmrCaption_Timer();
  QCoreApplication::processEvents();
  EXPECT_EQ(modMain().oRoot->Path(), Path("top/docs")) << "no going up from the old picture";
}

// The focus events themselves need a platform with a reader behind it: the AT-SPI test under
// Xvfb (xvfb_atspi.sh) listens to them.
TEST_F(AccessibleGraphTest, TheFocusedChildFollowsTheArrowKeys) {
  Start();
  ScanTop();
  const std::string top = (tree / "top").filename().string() + " 9.77K";
  const std::string docs = "docs 5.86K";
  const std::string music = "music 2.93K";
  QAccessibleInterface& surface = GraphInterface();
  EXPECT_EQ(surface.focusChild(), nullptr) << "no focus before the first key";

  struct Step {
    Qt::Key key;
    std::string focused;
  };
  const Step steps[] = {
      {Qt::Key_Down, top}, {Qt::Key_Right, docs}, {Qt::Key_Down, music},
      {Qt::Key_Up, docs},  {Qt::Key_Left, top},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.focused);
    QTest::keyClick(&Graph(), step.key);
    QAccessibleInterface* focused = surface.focusChild();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->text(QAccessible::Name).toStdString(), step.focused);
    EXPECT_TRUE(focused->state().focused);
  }
  EXPECT_FALSE(ChildNamed(docs)->state().focused);
}

// The announcements of the graph window as readers get them: a notification that shows anew
// with each, named by it. (Qt hands its accessibility events only to a platform with a reader
// behind it; the AT-SPI test under Xvfb listens to those.)
class ReaderEventsTest : public AccessibleGraphTest {
 protected:
  // Records the notification's name at each of its shows.
  class ShowRecorder : public QObject {
   public:
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Show) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(watched);
        shown.push_back(face != nullptr && face->role() == QAccessible::Notification
                            ? face->text(QAccessible::Name).toStdString()
                            : "(not a notification)");
      }
      return false;
    }
    std::vector<std::string> shown;
  };

  void Listen() { Find<QWidget>("announcer").installEventFilter(&recorder_); }

  // The names of the notifications shown since the last call.
  std::vector<std::string> Announced() { return std::exchange(recorder_.shown, {}); }

 private:
  ShowRecorder recorder_;
};

// Enter, Backspace, F5 and a reader's press announce the new root once it is drawn, by its name
// and size as its block is read, while the focus stays where the keys put it; moving the focus,
// a redraw of the same root and a key that changes nothing announce nothing.
TEST_F(ReaderEventsTest, ANewRootIsAnnouncedByItsNameAndSizeOnceDrawn) {
  Start();
  ScanTop();
  Listen();
  const std::string top = (tree / "top").filename().string();
  struct Step {
    const char* what;
    std::function<void()> action;
    std::vector<std::string> announced;
    std::string focused;  // the reader's focus after the drawing
  };
  const Step steps[] = {
      {"Right, Down",
       [&] {
         QTest::keyClick(&Graph(), Qt::Key_Right);
         QTest::keyClick(&Graph(), Qt::Key_Down);
       },
       {},
       "music 2.93K"},
      {"Enter on music",
       [&] { QTest::keyClick(&Graph(), Qt::Key_Return); },
       {"music 2.93K"},
       "music 2.93K"},
      {"Backspace",
       [&] { QTest::keyClick(&Graph(), Qt::Key_Backspace); },
       {top + " 9.77K"},
       "music 2.93K"},
      {"a redraw of the same root",
       [&] {
         modMain().bRedraw = true;
         graph->resize(graph->width() - 20, graph->height() - 20);
       },
       {},
       "music 2.93K"},
      {"F5 with more in docs",
       [&] {
         tree.File("top/docs/c.bin", 4000);
         QTest::keyClick(&Graph(), Qt::Key_F5);
       },
       {top + " 13.7K"},
       "music 2.93K"},
      {"F5 during a scan",
       [&] {
         modMain().sStatus = "elsewhere";
         QTest::keyClick(&Graph(), Qt::Key_F5);
         modMain().sStatus.clear();
       },
       {},
       "music 2.93K"},
      {"a reader's press on docs",
       [&] {
         ChildNamed("docs 9.77K")
             ->actionInterface()
             ->doAction(QAccessibleActionInterface::pressAction());
         QCoreApplication::processEvents();
       },
       {"docs 9.77K"},
       "docs 9.77K"},  // music is not drawn: the focus goes to the root
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    Announced();
    step.action();
    EXPECT_TRUE(Announced().empty()) << "nothing before the drawing";
    graph->tmrCaption_Timer();
    EXPECT_EQ(Announced(), step.announced);
    QAccessibleInterface* focused = GraphInterface().focusChild();
    EXPECT_EQ(focused != nullptr ? focused->text(QAccessible::Name).toStdString() : "(none)",
              step.focused);
  }
}

// The panel's boxes and lists give readers their whole value: a box's text is one run of
// attributes from its start to its end (a reader that splits the text by runs reads all of
// it, "100" and not "10"), its selection after Tab is all of it; a list's current entry is its
// text and its name. An entry changed from the keyboard, the popup closed, is announced; one
// changed otherwise (by the load, in a list without the focus) is not.
TEST_F(ReaderEventsTest, BoxesAndListsGiveReadersTheirWholeValue) {
  WriteSetting(keys::kMostRecent, SystemPath(tree / "top"));  // the path boxes show it
  Start();
  Listen();
  QTest::mouseClick(&Find<QPushButton>("cmdSize"), Qt::LeftButton);
  Panel().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Panel()));
  for (const char* name : {"txtWidth", "txtLevels", "txtNew", "txtDays5", "txtCur"}) {
    SCOPED_TRACE(name);
    auto& box = Find<QLineEdit>(name);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&box);
    ASSERT_NE(face, nullptr);
    QAccessibleTextInterface* text = face->textInterface();
    ASSERT_NE(text, nullptr);
    const int count = text->characterCount();
    ASSERT_GT(count, 1);
    EXPECT_EQ(text->text(0, count), box.text());
    EXPECT_EQ(face->text(QAccessible::Value), box.text());
    for (int offset = 0; offset < count; ++offset) {
      int start = -1, end = -1;
      text->attributes(offset, &start, &end);
      EXPECT_EQ(std::pair(start, end), std::pair(0, count)) << "at " << offset;
    }
    if (!box.isEnabled()) continue;
    box.setFocus(Qt::TabFocusReason);  // as Tab gives it
    QCoreApplication::processEvents();
    ASSERT_TRUE(box.hasFocus());
    int start = -1, end = -1;
    text->selection(0, &start, &end);
    EXPECT_EQ(text->selectionCount(), 1);
    EXPECT_EQ(text->text(start, end), box.text()) << "all of it is selected";
  }
  EXPECT_EQ(QAccessible::queryAccessibleInterface(&Find<QLineEdit>("txtLevels"))
                ->text(QAccessible::Name)
                .toStdString(),
            "Max Display Depth (levels):");

  auto& list = Find<QComboBox>("lstFreeSpace");
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&list);
  ASSERT_NE(face, nullptr);
  ASSERT_NE(face->textInterface(), nullptr);
  EXPECT_EQ(face->role(), QAccessible::ComboBox);
  EXPECT_EQ(Announced(), std::vector<std::string>{}) << "the load changed the lists";
  list.setFocus(Qt::TabFocusReason);
  struct Step {
    Qt::Key key;
    const char* entry;
  };
  for (const Step step : {Step{Qt::Key_Down, "For local drives only"},
                          Step{Qt::Key_Down, "For local and network drives"},
                          Step{Qt::Key_Up, "For local drives only"}}) {
    SCOPED_TRACE(step.entry);
    QTest::keyClick(&list, step.key);
    QAccessibleTextInterface* text = face->textInterface();
    EXPECT_EQ(text->text(0, text->characterCount()).toStdString(), step.entry);
    EXPECT_EQ(face->text(QAccessible::Name).toStdString(), step.entry);
    int start = -1, end = -1;
    text->attributes(text->characterCount() - 1, &start, &end);
    EXPECT_EQ(std::pair(start, end), std::pair(0, text->characterCount()));
    EXPECT_EQ(Announced(), std::vector<std::string>{step.entry});
  }
  // Not from the keyboard: not announced.
  list.clearFocus();
  Find<QComboBox>("lstColour").setCurrentIndex(0);
  list.setCurrentIndex(2);
  EXPECT_EQ(Announced(), std::vector<std::string>{});
  // The press opens and closes the popup, as the toolkit's own does.
  face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(list.view()->isVisible());
  EXPECT_TRUE(face->state().expanded);
  face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_FALSE(list.view()->isVisible());
}

TEST_F(AccessibleGraphTest, ARedrawReplacesTheChildrenAndTheOldOnesAnswerAsInvalid) {
  Start();
  ScanTop();
  QAccessibleInterface* docs = ChildNamed("docs 5.86K");
  ASSERT_NE(docs, nullptr);
  const QAccessible::Id oldId = QAccessible::uniqueId(docs);
  QTest::keyClick(&Graph(), Qt::Key_Right);  // the focus on docs

  // F5: a new tree of the same folder, with a new file in docs.
  tree.File("top/docs/c.bin", 4000);
  QTest::keyClick(&Graph(), Qt::Key_F5);
  graph->tmrCaption_Timer();
  EXPECT_EQ(QAccessible::accessibleInterface(oldId), nullptr) << "the old child is gone";
  ASSERT_EQ(GraphInterface().childCount(), static_cast<int>(Blocks().size()));
  QAccessibleInterface* fresh = ChildNamed("docs 9.77K");
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(fresh->isValid());
  EXPECT_NE(QAccessible::uniqueId(fresh), oldId);
  EXPECT_EQ(ChildNamed("docs 5.86K"), nullptr);
  ASSERT_NE(GraphInterface().focusChild(), nullptr);
}

TEST_F(AccessibleGraphTest, TheTooltipGoesWithAnotherRootAndShowsNewSizesOfTheSameOne) {
  Start();
  ScanTop();
  const auto shownTip = [] {
    QTextDocument shown;
    shown.setHtml(QToolTip::text());
    return QToolTip::isVisible() ? shown.toPlainText().toStdString() : std::string("(hidden)");
  };
  QTest::keyClick(&Graph(), Qt::Key_Right);  // docs, whose tooltip shows
  ASSERT_EQ(shownTip(), BlockOf(Path("top/docs"))->Caption());

  // F5 with more in docs: the same root drawn again, the tooltip shows the new size.
  tree.File("top/docs/c.bin", 4000);
  QTest::keyClick(&Graph(), Qt::Key_F5);
  graph->tmrCaption_Timer();
  const std::string fresh = BlockOf(Path("top/docs"))->Caption();
  EXPECT_NE(fresh.find(std::string("9.77K")), std::string::npos) << fresh;
  EXPECT_EQ(shownTip(), fresh);

  // Another root (docs, by Enter): the tooltip of the old drawing goes.
  QTest::keyClick(&Graph(), Qt::Key_Return);
  graph->tmrCaption_Timer();
  // Qt lets a hidden tooltip fade out; what counts is that it goes without a new one.
  EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 10000));
  EXPECT_TRUE(Graph().toolTip().isEmpty());
}

// The panel: every box is named by its label (the path box by its button), the six bands' boxes
// and buttons by band, while the captions stay as they are.
TEST_F(AccessibleGraphTest, ThePanelsBoxesAndBandsCarryTheirNames) {
  Start();
  const auto name = [this](const char* control) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&Find<QWidget>(control));
    return face != nullptr ? face->text(QAccessible::Name).toStdString() : "(no interface)";
  };
  EXPECT_EQ(name("txtNew"), "Change To:");
  EXPECT_EQ(name("txtCur"), Find<QLabel>("lblCur").text().toStdString());
  EXPECT_EQ(name("txtWidth"), "Level Width (pixels):");
  EXPECT_EQ(name("txtLevels"), "Max Display Depth (levels):");
  // A list speaks its selected entry as its name, and its label by the label's relation.
  for (auto [list, label] : {std::pair("lstFreeSpace", "Include free-space in size of drive bars"),
                             std::pair("lstColour", "Highlight dirs")}) {
    SCOPED_TRACE(list);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&Find<QWidget>(list));
    ASSERT_NE(face, nullptr);
    std::vector<std::string> labels;
    for (const auto& [other, relation] : face->relations(QAccessible::Label)) {
      labels.push_back(other->text(QAccessible::Name).toStdString());
    }
    EXPECT_EQ(labels, std::vector<std::string>{label});
  }
  for (int band = 1; band <= 6; ++band) {
    SCOPED_TRACE(band);
    const std::string n = std::to_string(band);
    EXPECT_EQ(name(("txtDays" + n).c_str()), "Band " + n + ": days");
    EXPECT_EQ(name(("cmdDays" + n).c_str()), "Band " + n + ": colour");
    EXPECT_EQ(Find<QPushButton>(("cmdDays" + n).c_str()).text(), QStringLiteral("Colour"));
  }
  // The label changes its text with the state; the box's name follows it.
  Tick();
  EXPECT_EQ(name("txtCur"), "Showing:");
}

// The picker: 125 swatch buttons named by colour; the arrows move a focus over them, naming the
// colour in the caption, Enter picks; a reader's press picks as a click does.
TEST_F(AccessibleGraphTest, ThePickersSwatchesAreButtonsForTheKeyboardAndReaders) {
  frmColour picker;
  picker.SetTag("16531389");  // 189/63/252: column 3 + 5, row 4
  picker.show();
  QAccessibleInterface* palette = QAccessible::queryAccessibleInterface(&picker.picColour());
  ASSERT_NE(palette, nullptr);
  ASSERT_EQ(palette->childCount(), 125);
  EXPECT_EQ(palette->child(0)->text(QAccessible::Name), QStringLiteral("Colour: 0/0/0"));
  EXPECT_EQ(palette->child(1)->text(QAccessible::Name), QStringLiteral("Colour: 63/0/0"));
  EXPECT_EQ(palette->child(5)->text(QAccessible::Name), QStringLiteral("Colour: 0/63/0"));
  EXPECT_EQ(palette->child(25)->text(QAccessible::Name), QStringLiteral("Colour: 0/0/63"));
  EXPECT_EQ(palette->child(124)->role(), QAccessible::Button);

  struct Step {
    Qt::Key key;
    const char* caption;
  };
  const Step steps[] = {
      {Qt::Key_Down, "Colour: 189/63/252"},   // the first press: the current colour's swatch
      {Qt::Key_Down, "Colour: 189/63/252"},   // the last row stays
      {Qt::Key_Right, "Colour: 252/63/252"},  //
      {Qt::Key_Right, "Colour: 0/126/252"},   // the next group of five: green steps up
      {Qt::Key_Up, "Colour: 0/126/189"},      //
      {Qt::Key_Left, "Colour: 252/63/189"},   //
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.caption);
    QTest::keyClick(&picker, step.key);
    EXPECT_EQ(picker.windowTitle(), QString::fromLatin1(step.caption));
    ASSERT_NE(palette->focusChild(), nullptr);
    EXPECT_EQ(palette->focusChild()->text(QAccessible::Name), QString::fromLatin1(step.caption));
  }
  QTest::keyClick(&picker, Qt::Key_Return);
  EXPECT_FALSE(picker.isVisible());
  EXPECT_EQ(picker.Tag(), std::to_string(252 + 256 * 63 + 65536 * 189));

  // Shown again: a reader's press picks the swatch pressed.
  picker.SetTag("0");
  picker.show();
  EXPECT_EQ(palette->focusChild(), nullptr) << "each show starts without a keyboard focus";
  palette->child(26)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  QCoreApplication::processEvents();
  EXPECT_FALSE(picker.isVisible());
  EXPECT_EQ(picker.Tag(), std::to_string(63 + 65536 * 63));
}

// Disabled text in the panel ("Showing:" and its path, band 6's box) stands at 4.5:1 or more
// from its background in a light and a dark desktop palette that both dim it below that.
TEST_F(AccessibleGraphTest, ThePanelsDisabledTextIsReadableInLightAndDarkPalettes) {
  const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
  const QPalette light = fusion->standardPalette();
  QPalette dark;  // as Adwaita's dark variant sets it
  for (auto [role, colour] : {std::pair(QPalette::Window, QColor(0x35, 0x35, 0x35)),
                              std::pair(QPalette::Base, QColor(0x2d, 0x2d, 0x2d)),
                              std::pair(QPalette::Button, QColor(0x3d, 0x3d, 0x3d)),
                              std::pair(QPalette::Text, QColor(0xee, 0xee, 0xec)),
                              std::pair(QPalette::WindowText, QColor(0xee, 0xee, 0xec)),
                              std::pair(QPalette::ButtonText, QColor(0xee, 0xee, 0xec))}) {
    dark.setColor(role, colour);
  }
  for (const QPalette::ColorRole role :
       {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
    dark.setColor(QPalette::Disabled, role, QColor(0x6e, 0x6e, 0x6e));
  }
  const QPalette before = QApplication::palette();
  for (auto [name, palette] : {std::pair("light", light), std::pair("dark", dark)}) {
    SCOPED_TRACE(name);
    ASSERT_LT(ContrastRatio(palette.color(QPalette::Disabled, QPalette::Text),
                            palette.color(QPalette::Disabled, QPalette::Base)),
              kReadableContrast)
        << "the palette itself dims too far";
    QApplication::setPalette(palette);
    Start();
    Tick();
    const QLineEdit& shown = Find<QLineEdit>("txtCur");
    ASSERT_FALSE(shown.isEnabled());
    const QPalette& used = shown.palette();
    for (const QPalette::ColorRole background : {QPalette::Base, QPalette::Window}) {
      EXPECT_GE(ContrastRatio(used.color(QPalette::Disabled, QPalette::Text),
                              used.color(QPalette::Disabled, background)),
                kReadableContrast);
    }
    EXPECT_GE(ContrastRatio(
                  Find<QLabel>("lblCur").palette().color(QPalette::Disabled, QPalette::WindowText),
                  used.color(QPalette::Disabled, QPalette::Window)),
              kReadableContrast);
    const QLineEdit& band6 = Find<QLineEdit>("txtDays6");
    EXPECT_FALSE(band6.isEnabled());
    EXPECT_GE(ContrastRatio(band6.palette().color(QPalette::Disabled, QPalette::Text),
                            band6.palette().color(QPalette::Disabled, QPalette::Base)),
              kReadableContrast);
    graph.reset();
  }
  QApplication::setPalette(before);
}

}  // namespace
}  // namespace bramblet::test
