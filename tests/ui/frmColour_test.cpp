// SPDX-License-Identifier: MIT
// The colour picker on the offscreen platform: the palette and its outline, the caption under
// the pointer, picking by pixel, cancelling, and its use by the panel's band buttons (the focus
// back on the button after it).
#include <QLineEdit>
#include <QTimer>
#include <functional>

#include "WindowsFixture.h"
#include "model/Colour.h"
#include "platform/NumberText.h"
#include "platform/settings/SettingKeys.h"
#include "platform/settings/Settings.h"
#include "ui/frmColour.h"

namespace bramblet::test {
namespace {

struct Swatch {
  int i, j, k;  // level indexes of red, green and blue
  [[nodiscard]] PackedColour Colour() const { return PackRgb(63 * i, 63 * j, 63 * k); }
};

// The swatch's corners as the picker computes them: single precision, then the nearest pixel.
QRect SwatchRect(const QtSurface& surface, Swatch s) {
  const auto edge = [](double size, int parts, int index) {
    return static_cast<int>(RoundHalfEven(static_cast<float>(size) / parts * index));
  };
  const int n = s.i + 5 * s.j;
  const int x1 = edge(surface.ScaleWidth(), 25, n), x2 = edge(surface.ScaleWidth(), 25, n + 1);
  const int y1 = edge(surface.ScaleHeight(), 5, s.k), y2 = edge(surface.ScaleHeight(), 5, s.k + 1);
  return QRect(QPoint(x1, y1), QPoint(x2, y2));
}

QPoint Inside(const QtSurface& surface, Swatch s) { return SwatchRect(surface, s).center(); }

class PickerTest : public WindowsTest {
 protected:
  QtSurface& Surface(frmColour& picker) { return picker.picColour().surface(); }
};

TEST_F(PickerTest, TheCurrentColoursSwatchIsOutlined) {
  struct Case {
    const char* tag;
    std::optional<Swatch> outlined;
    PackedColour outline;
  };
  const std::vector<Case> cases = {
      {"0", Swatch{0, 0, 0}, kWhite},  {"252", Swatch{4, 0, 0}, kBlack},
      {"63", Swatch{1, 0, 0}, kWhite}, {"16531389", Swatch{3, 1, 4}, kBlack},  // 189, 63, 252
      {"65535", std::nullopt, 0},     // seeded yellow: not on the palette
      {"", Swatch{0, 0, 0}, kWhite},  // no number reads as 0
  };
  frmColour picker;
  // One picker for every case: each show refills every swatch, removing the last outline.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("tag [") + c.tag + "]");
    picker.SetTag(c.tag);
    picker.show();
    const QtSurface& surface = Surface(picker);
    for (int i = 0; i < 5; ++i) {
      for (int j = 0; j < 5; ++j) {
        for (int k = 0; k < 5; ++k) {
          const Swatch s{i, j, k};
          const QRect r = SwatchRect(surface, s);
          const bool outlined = c.outlined && c.outlined->Colour() == s.Colour();
          EXPECT_EQ(surface.PointColour(r.left() + 3, r.top() + 3),
                    outlined ? c.outline : s.Colour())
              << i << j << k;
          EXPECT_EQ(surface.PointColour(r.center().x(), r.center().y()), s.Colour());
        }
      }
    }
    picker.hide();
  }
}

TEST_F(PickerTest, TheCaptionNamesTheColourUnderThePointer) {
  frmColour picker;
  EXPECT_EQ(picker.windowTitle(), QStringLiteral("Colour"));
  picker.SetTag("0");
  picker.show();
  QTest::mouseMove(&picker.picColour(), Inside(Surface(picker), {3, 1, 4}));
  EXPECT_EQ(picker.windowTitle(), QStringLiteral("Colour: 189/63/252"));
  QTest::mouseMove(&picker.picColour(), Inside(Surface(picker), {2, 2, 2}));
  EXPECT_EQ(picker.windowTitle(), QStringLiteral("Colour: 126/126/126"));
}

TEST_F(PickerTest, AReleasePicksThePixelsColourAndHidesThePicker) {
  frmColour picker;
  struct Case {
    QPoint point;
    PackedColour picked;
  };
  picker.SetTag("252");
  picker.show();
  const QRect current = SwatchRect(Surface(picker), {4, 0, 0});
  const std::vector<Case> cases = {
      {Inside(Surface(picker), {1, 3, 2}), PackRgb(63, 189, 126)},
      // On the outline of the current swatch: the outline's colour, not the swatch's.
      {current.topLeft() + QPoint(3, 3), kBlack},
  };
  for (const Case& c : cases) {
    picker.SetTag("252");
    picker.show();
    QTest::mouseClick(&picker.picColour(), Qt::RightButton, {}, c.point);
    EXPECT_FALSE(picker.isVisible());
    EXPECT_EQ(picker.Tag(), WholeText(c.picked));
    EXPECT_FALSE(picker.Discarded());
  }
}

TEST_F(PickerTest, AReleaseOutsideTheSurfacePicksNothing) {
  frmColour picker;
  picker.SetTag("252");
  picker.show();
  GraphSurfaceWidget& surface = picker.picColour();
  QTest::mousePress(&surface, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseMove(&surface, QPoint(surface.width() + 20, -10));
  QTest::mouseRelease(&surface, Qt::LeftButton, {}, QPoint(surface.width() + 20, -10));
  EXPECT_TRUE(picker.isVisible());
  EXPECT_EQ(picker.Tag(), "252");
}

class BandColourTest : public WindowsTest {
 protected:
  PackedColour BoxColour(int band) {
    const QColor c =
        Find<QLineEdit>(("txtDays" + std::to_string(band)).c_str()).palette().color(QPalette::Base);
    return PackRgb(c.red(), c.green(), c.blue());
  }

  // Presses band N's colour button; `inPicker` runs once the modal picker is up.
  void PickFor(int band, std::function<void(frmColour&)> inPicker) {
    QTimer::singleShot(0, [this, inPicker] {
      frmColour* picker = Panel().Picker();
      if (picker == nullptr || !picker->isVisible()) {
        ADD_FAILURE() << "the picker is not up";
        if (picker != nullptr) picker->close();
        return;
      }
      inPicker(*picker);
    });
    QTest::mouseClick(&Find<QPushButton>(("cmdDays" + std::to_string(band)).c_str()),
                      Qt::LeftButton);
  }
};

TEST_F(BandColourTest, APickColoursTheBoxButOnlyApplyStoresIt) {
  Start();
  std::string tagSeen;
  PickFor(3, [&](frmColour& picker) {
    tagSeen = picker.Tag();
    const QPoint swatch = Inside(picker.picColour().surface(), {4, 0, 4});
    // The window system decides where the picker opens, maybe over the graph window: the move
    // goes to the picker's own window rather than to whatever window is under that point.
    QTest::mouseMove(picker.windowHandle(), picker.picColour().mapTo(&picker, swatch));
    QTest::mouseClick(&picker.picColour(), Qt::LeftButton, {}, swatch);
  });
  EXPECT_EQ(tagSeen, "16776960") << "the band's colour goes in";
  EXPECT_EQ(BoxColour(3), PackRgb(252, 0, 252));
  ASSERT_NE(Panel().Picker(), nullptr);
  EXPECT_EQ(Panel().Picker()->windowTitle(), QStringLiteral("Colour: 252/0/252"));

  QTest::mouseClick(&Find<QPushButton>("cmdExit"), Qt::LeftButton);
  EXPECT_EQ(endStatus, 0);
  EXPECT_EQ(ReadSetting(keys::Colour(3), ""), "16776960") << "Exit without Apply";

  QTest::mouseClick(&Find<QPushButton>("cmdApply"), Qt::LeftButton);
  EXPECT_EQ(ReadSetting(keys::Colour(3), ""), WholeText(PackRgb(252, 0, 252)));
}

TEST_F(BandColourTest, ClosingThePickerCancelsAndDiscardsIt) {
  Start();
  PickFor(2, [](frmColour& picker) {
    QTest::mouseMove(&picker.picColour(), QPoint(3, 3));
    picker.close();
  });
  EXPECT_EQ(BoxColour(2), PackRgb(0, 255, 0));
  EXPECT_EQ(Panel().Picker(), nullptr);

  QString caption;
  PickFor(2, [&](frmColour& picker) {
    caption = picker.windowTitle();
    QTest::keyClick(&picker, Qt::Key_Escape);
  });
  EXPECT_EQ(caption, QStringLiteral("Colour")) << "a fresh picker";
  EXPECT_EQ(BoxColour(2), PackRgb(0, 255, 0));
}

// From the keyboard: Space on a band's colour button opens the picker, and however it closes (a
// pick by Enter or by a click, Escape, its close box) the panel is the active window again with
// the focus back on that button, where the user left it.
TEST_F(BandColourTest, AfterThePickerTheFocusIsBackOnTheBandsButton) {
  Start();
  QTest::mouseClick(&Find<QPushButton>("cmdSize"), Qt::LeftButton);
  struct Case {
    const char* how;
    std::function<void(frmColour&)> close;
  };
  const Case cases[] = {
      {"Enter",
       [](frmColour& picker) {
         QTest::keyClick(&picker, Qt::Key_Down);
         QTest::keyClick(&picker, Qt::Key_Return);
       }},
      {"a click",
       [](frmColour& picker) {
         QTest::mouseClick(&picker.picColour(), Qt::LeftButton, {},
                           Inside(picker.picColour().surface(), {1, 2, 3}));
       }},
      {"Escape", [](frmColour& picker) { QTest::keyClick(&picker, Qt::Key_Escape); }},
      {"the close box", [](frmColour& picker) { picker.close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Panel().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Panel()));
    auto& button = Find<QPushButton>("cmdDays4");
    button.setFocus(Qt::TabFocusReason);
    bool opened = false;
    QTimer::singleShot(0, [&] {
      frmColour* picker = Panel().Picker();
      if (picker == nullptr || !picker->isVisible()) return;
      opened = true;
      // The picker is active: the focus went to it.
      EXPECT_TRUE(QTest::qWaitForWindowActive(picker));
      // Meanwhile the graph window is made active, as a window manager may do.
      c.close(*picker);
      graph->activateWindow();
    });
    QTest::keyClick(&button, Qt::Key_Space);
    ASSERT_TRUE(opened);
    QCoreApplication::processEvents();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &Panel(); }, 2000));
    EXPECT_EQ(QApplication::focusWidget(), &button);
  }
}

// The window manager places the picker: it is shown without a position of its own (QDialog
// would centre it on the panel, and the window system would take that as the user's choice).
TEST_F(BandColourTest, ThePickerIsPlacedByTheWindowSystem) {
  Start();
  const QPoint panelCentre = Panel().frameGeometry().center();
  for (int use = 0; use < 2; ++use) {
    bool moved = true;
    QPoint centred, at;
    PickFor(1, [&](frmColour& picker) {
      moved = picker.testAttribute(Qt::WA_Moved);
      centred = panelCentre - picker.rect().center();
      at = picker.pos();
      const QPoint swatch = Inside(picker.picColour().surface(), {0, 0, 0});
      QTest::mouseClick(&picker.picColour(), Qt::LeftButton, {}, swatch);
    });
    EXPECT_FALSE(moved) << use;
    EXPECT_NE(at, centred) << use;
  }
}

}  // namespace
}  // namespace bramblet::test
