// SPDX-License-Identifier: MIT
#include "platform/qt/QtSurface.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace bramblet {
namespace {

constexpr std::int32_t Pack(int red, int green, int blue) {
  return red + 256 * green + 65536 * blue;
}
constexpr std::int32_t kBackground = Pack(224, 224, 224);
constexpr std::int32_t kRed = Pack(255, 0, 0);
constexpr std::int32_t kBlue = Pack(0, 0, 255);
constexpr std::int32_t kBlack = Pack(0, 0, 0);

// The platform tests run without an application object; these need one for fonts.
class QtSurfaceTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "QtSurface_test";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr)
      app_ = std::make_unique<QGuiApplication>(argc, argv);
  }
  static void TearDownTestSuite() { app_.reset(); }

  // Columns [first, last] of row y holding `colour`, as a text such as "2-5" ("" when none), so
  // that a failure shows the whole span.
  static std::string Span(const QtSurface& s, int y, std::int32_t colour) {
    std::string span;
    int first = -1;
    for (int x = 0; x <= static_cast<int>(s.ScaleWidth()); ++x) {
      const bool in = x < s.ScaleWidth() && s.PointColour(x, y) == colour;
      if (in && first < 0) first = x;
      if (!in && first >= 0) {
        span += (span.empty() ? "" : ",") + std::to_string(first) + "-" + std::to_string(x - 1);
        first = -1;
      }
    }
    return span;
  }

  // Rows of the surface in which some pixel differs from the background.
  static std::vector<int> InkedRows(const QtSurface& s) {
    std::vector<int> rows;
    for (int y = 0; y < s.ScaleHeight(); ++y) {
      for (int x = 0; x < s.ScaleWidth(); ++x) {
        if (s.PointColour(x, y) != s.backgroundColour()) {
          rows.push_back(y);
          break;
        }
      }
    }
    return rows;
  }

  static std::unique_ptr<QGuiApplication> app_;
};
std::unique_ptr<QGuiApplication> QtSurfaceTest::app_;

TEST_F(QtSurfaceTest, PackedColoursConvertComponentByComponent) {
  struct Case {
    std::int32_t packed;
    int red, green, blue;
  };
  for (const Case c : {Case{kRed, 255, 0, 0}, Case{kBlue, 0, 0, 255},
                       Case{Pack(0, 128, 0), 0, 128, 0}, Case{Pack(1, 2, 3), 1, 2, 3}}) {
    const QColor colour = QColorFromPacked(c.packed);
    EXPECT_EQ(colour.red(), c.red) << c.packed;
    EXPECT_EQ(colour.green(), c.green) << c.packed;
    EXPECT_EQ(colour.blue(), c.blue) << c.packed;
    EXPECT_EQ(PackedFromQRgb(colour.rgb()), c.packed);
  }
  QtSurface s(3, 3);
  s.FillRect(0, 0, 2, 2, kBlue);
  EXPECT_EQ(s.image().pixel(1, 1), qRgb(0, 0, 255));
}

TEST_F(QtSurfaceTest, ClearPaintsTheBackgroundAndHomesTheCursor) {
  QtSurface s(20, 10);
  EXPECT_EQ(s.ScaleWidth(), 20);
  EXPECT_EQ(s.ScaleHeight(), 10);
  EXPECT_EQ(s.image().format(), QImage::Format_RGB32);
  EXPECT_EQ(s.PointColour(0, 0), kBackground);
  EXPECT_EQ(s.PointColour(19, 9), kBackground);

  s.FillRect(0, 0, 19, 9, kRed);
  s.SetCurrentX(7.5);
  s.SetCurrentY(3);
  s.setBackgroundColour(kBlue);
  s.Clear();
  EXPECT_EQ(s.PointColour(0, 0), kBlue);
  EXPECT_EQ(s.PointColour(19, 9), kBlue);
  EXPECT_EQ(s.CurrentX(), 0);
  EXPECT_EQ(s.CurrentY(), 0);
}

TEST_F(QtSurfaceTest, ResizeKeepsNothing) {
  QtSurface s(10, 10);
  s.FillRect(0, 0, 9, 9, kRed);
  s.SetCurrentY(4);
  s.resize(30, 5);
  EXPECT_EQ(s.ScaleWidth(), 30);
  EXPECT_EQ(s.ScaleHeight(), 5);
  EXPECT_EQ(Span(s, 2, kBackground), "0-29");
  EXPECT_EQ(s.CurrentY(), 0);
}

TEST_F(QtSurfaceTest, RectanglesCoverBothEdgesAfterRoundingHalvesToEven) {
  struct Case {
    double x1, x2;
    const char* filled;   // columns of row 2 in the rectangle's colour
    const char* outline;  // the same row of the outline (rows 0 to 4 of a 5-row rectangle)
  };
  const Case cases[] = {
      {2, 5, "2-5", "2-2,5-5"},     {5, 2, "2-5", "2-2,5-5"},  // corners in either order
      {1.5, 2.5, "2-2", "2-2"},                                // both halves go to 2
      {0.5, 3.5, "0-4", "0-0,4-4"},                            // 0.5 -> 0, 3.5 -> 4
      {2.4, 2.6, "2-3", "2-3"},     {-3, 1, "0-1", "1-1"},     // clipped at the left edge
      {8, 14, "8-11", "8-8"},  // clipped at the right edge (width 12)
  };
  for (const Case& c : cases) {
    QtSurface filled(12, 5);
    filled.FillRect(c.x1, 0, c.x2, 4, kRed);
    EXPECT_EQ(Span(filled, 2, kRed), c.filled) << c.x1 << ".." << c.x2;
    EXPECT_EQ(Span(filled, 0, kRed), c.filled) << c.x1 << ".." << c.x2;
    EXPECT_EQ(Span(filled, 4, kRed), c.filled) << c.x1 << ".." << c.x2;

    QtSurface outline(12, 5);
    outline.OutlineRect(c.x1, 4, c.x2, 0, kRed);
    EXPECT_EQ(Span(outline, 2, kRed), c.outline) << c.x1 << ".." << c.x2;
    EXPECT_EQ(Span(outline, 0, kRed), c.filled) << c.x1 << ".." << c.x2;
    EXPECT_EQ(Span(outline, 4, kRed), c.filled) << c.x1 << ".." << c.x2;
  }
}

TEST_F(QtSurfaceTest, VerticalEdgesRoundLikeHorizontalOnes) {
  QtSurface s(3, 12);
  s.FillRect(1, 2.5, 1, 5.5, kRed);  // rows 2 to 6
  std::string rows;
  for (int y = 0; y < 12; ++y) rows += s.PointColour(1, y) == kRed ? '#' : '.';
  EXPECT_EQ(rows, "..#####.....");

  QtSurface line(3, 12);
  line.OutlineRect(0, 3, 2, 3, kBlue);  // a one-row rectangle is a line
  EXPECT_EQ(Span(line, 3, kBlue), "0-2");
  EXPECT_EQ(Span(line, 2, kBlue), "");
  EXPECT_EQ(Span(line, 4, kBlue), "");
}

TEST_F(QtSurfaceTest, TextMeasuresWithTheApplicationFont) {
  QtSurface s(10, 10);
  const QFontMetrics metrics(QGuiApplication::font());
  EXPECT_EQ(s.font(), QGuiApplication::font());
  for (const char* text : {"", "M", "gjpqy|", "Ünïcödé 漢字"}) {
    EXPECT_EQ(s.TextHeight(text), metrics.height()) << text;
    EXPECT_EQ(s.TextWidth(text), metrics.horizontalAdvance(QString::fromUtf8(text))) << text;
  }
  EXPECT_GT(s.TextWidth("MM"), s.TextWidth("M"));
}

TEST_F(QtSurfaceTest, PrintMovesTheCursorByWidthOrToTheNextLine) {
  QtSurface s(200, 100);
  const double lineHeight = s.TextHeight("");
  s.SetCurrentX(3.25);
  s.SetCurrentY(7.5);
  s.Print("abc", false);
  EXPECT_EQ(s.CurrentX(), 3.25 + s.TextWidth("abc"));
  EXPECT_EQ(s.CurrentY(), 7.5);
  s.Print("", false);
  EXPECT_EQ(s.CurrentX(), 3.25 + s.TextWidth("abc"));
  s.Print("def", true);
  EXPECT_EQ(s.CurrentX(), 0);
  EXPECT_EQ(s.CurrentY(), 7.5 + lineHeight);
  s.Print("", true);
  EXPECT_EQ(s.CurrentY(), 7.5 + 2 * lineHeight);
}

TEST_F(QtSurfaceTest, PrintDrawsBelowAndRightOfTheCursorInTheTextColour) {
  const int lineHeight = static_cast<int>(QFontMetrics(QGuiApplication::font()).height());
  QtSurface s(60, lineHeight + 20);
  s.SetForeColour(kRed);
  s.SetCurrentX(10);
  s.SetCurrentY(10);
  s.Print("MgW", false);

  const std::vector<int> rows = InkedRows(s);
  ASSERT_FALSE(rows.empty());
  EXPECT_GE(rows.front(), 10);
  EXPECT_LT(rows.back(), 10 + lineHeight);
  bool anyRed = false;
  int inked = 0;
  for (int y = 0; y < s.ScaleHeight(); ++y) {
    for (int x = 0; x < s.ScaleWidth(); ++x) {
      const std::int32_t c = s.PointColour(x, y);
      if (c == kBackground) continue;
      ++inked;
      EXPECT_GE(x, 10) << "ink left of the cursor at " << x << "," << y;
      anyRed = anyRed || c == kRed;
    }
  }
  EXPECT_TRUE(anyRed);
  // Nothing is painted behind the text: most of its box stays background.
  EXPECT_LT(inked, static_cast<int>(s.TextWidth("MgW")) * lineHeight / 2);
}

TEST_F(QtSurfaceTest, PrintRoundsTheCursorHalvesToEven) {
  auto picture = [](double x, double y) {
    QtSurface s(40, 40);
    s.SetForeColour(kBlack);
    s.SetCurrentX(x);
    s.SetCurrentY(y);
    s.Print("I", false);
    return s.image();
  };
  EXPECT_EQ(picture(2.5, 4.5), picture(2, 4));
  EXPECT_EQ(picture(3.5, 5.5), picture(4, 6));
  EXPECT_NE(picture(3, 4), picture(2, 4));
}

TEST_F(QtSurfaceTest, APictureTakenEarlierIsNotChangedByLaterDrawing) {
  QtSurface s(80, 40);
  s.SetForeColour(kBlack);
  s.Print("first", true);
  const QImage before = s.image();
  s.Print("second", true);
  s.FillRect(70, 30, 79, 39, kRed);
  const QImage after = s.image();
  EXPECT_NE(before, after);
  EXPECT_EQ(PackedFromQRgb(before.pixel(75, 35)), kBackground);
  EXPECT_EQ(PackedFromQRgb(after.pixel(75, 35)), kRed);
  // The second line is in the new picture only.
  const int secondRow = static_cast<int>(s.TextHeight(""));
  bool inkBefore = false, inkAfter = false;
  for (int y = secondRow; y < 2 * secondRow && y < 30; ++y) {
    for (int x = 0; x < 60; ++x) {
      inkBefore = inkBefore || PackedFromQRgb(before.pixel(x, y)) != kBackground;
      inkAfter = inkAfter || PackedFromQRgb(after.pixel(x, y)) != kBackground;
    }
  }
  EXPECT_FALSE(inkBefore);
  EXPECT_TRUE(inkAfter);
}

TEST_F(QtSurfaceTest, PointColourOutsideIsMinusOneAndEmptySurfacesAreSafe) {
  QtSurface s(5, 4);
  for (const auto& [x, y] : {std::pair{-1.0, 0.0}, {5.0, 0.0}, {0.0, 4.0}, {0.0, -0.6}}) {
    EXPECT_EQ(s.PointColour(x, y), -1) << x << "," << y;
  }
  EXPECT_EQ(s.PointColour(4.4, 3.4), kBackground);

  QtSurface empty;
  empty.Clear();
  empty.FillRect(0, 0, 10, 10, kRed);
  empty.OutlineRect(0, 0, 10, 10, kRed);
  empty.Print("text", true);
  EXPECT_EQ(empty.PointColour(0, 0), -1);
  EXPECT_EQ(empty.ScaleWidth(), 0);
  EXPECT_EQ(empty.CurrentY(), empty.TextHeight("text"));
}

// At a device pixel ratio the logical drawing is unchanged and every logical pixel covers its
// share of device pixels: rectangles tile without gaps at 1.5 as at 2, text keeps its logical
// size and is drawn with more pixels (sharp, not scaled up afterwards).
TEST_F(QtSurfaceTest, ADevicePixelRatioKeepsTheLogicalDrawing) {
  struct Case {
    double ratio;
    QSize pixels;  // of a 21 x 10 surface
  };
  for (const Case& c :
       {Case{1, {21, 10}}, Case{1.5, {31, 15}}, Case{2, {42, 20}}, Case{4, {84, 40}}}) {
    SCOPED_TRACE(c.ratio);
    QtSurface s;
    s.setDevicePixelRatio(c.ratio);
    s.resize(21, 10);
    EXPECT_EQ(s.ScaleWidth(), 21);
    EXPECT_EQ(s.ScaleHeight(), 10);
    EXPECT_EQ(s.image().size(), c.pixels);
    EXPECT_EQ(s.image().devicePixelRatio(), c.ratio);
    s.FillRect(0, 0, 6, 9, kRed);
    s.FillRect(7, 0, 20, 9, kBlue);
    s.OutlineRect(7, 0, 20, 9, kBlack);
    // Logical reads: the pixel's colour as drawn.
    EXPECT_EQ(s.PointColour(6, 5), kRed);
    EXPECT_EQ(s.PointColour(7, 5), kBlack);
    EXPECT_EQ(s.PointColour(8, 5), kBlue);
    EXPECT_EQ(s.PointColour(20, 9), kBlack);
    // Every device pixel is covered by exactly the logical pixel it belongs to.
    const QImage& picture = s.image();
    for (int x = 0; x < picture.width(); ++x) {
      int logical = 0;  // the logical pixel whose share starts last at or before x
      while (std::floor((logical + 1) * c.ratio) <= x) ++logical;
      const std::int32_t want = logical <= 6                    ? kRed
                                : logical == 7 || logical == 20 ? kBlack
                                                                : kBlue;
      ASSERT_EQ(PackedFromQRgb(picture.pixel(x, picture.height() / 2)), want) << x;
    }
  }

  // The same text at ratio 2 is as wide in logical pixels and inked over about four times the
  // device pixels.
  auto inked = [](double ratio) {
    QtSurface s;
    s.setDevicePixelRatio(ratio);
    s.resize(80, 30);
    s.SetForeColour(kBlack);
    s.Print("Bramblet", false);
    int count = 0;
    const QImage& picture = s.image();
    for (int y = 0; y < picture.height(); ++y) {
      for (int x = 0; x < picture.width(); ++x) count += picture.pixel(x, y) != qRgb(224, 224, 224);
    }
    return std::pair(s.CurrentX(), count);
  };
  const auto [width1, ink1] = inked(1);
  const auto [width2, ink2] = inked(2);
  EXPECT_EQ(width1, width2);
  EXPECT_GT(ink2, 3 * ink1);
  EXPECT_LT(ink2, 5 * ink1);
}

}  // namespace
}  // namespace bramblet
