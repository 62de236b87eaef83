// SPDX-License-Identifier: MIT
// Window positions and sizes in twips (1/1440 inch) at the screen's logical DPI: 15 twips per
// pixel at 96 DPI. Drawing surfaces work in pixels; only windows and controls are placed in twips.
//
// A window's left, top, width and height in twips are those of its OUTER frame (title bar and
// borders included), as the stored window geometry is. Qt sizes a top-level widget by its client
// area, so every setter here converts with the frame margins the window has at that moment (none
// before the window system has framed it, where outer and client are the same).
#pragma once

class QWidget;

namespace bramblet {

// Twips per pixel, horizontally and vertically, for the screen of `widget` (the primary screen
// when the widget is null or not on a screen yet).
[[nodiscard]] double TwipsPerPixelX(const QWidget* widget = nullptr);
[[nodiscard]] double TwipsPerPixelY(const QWidget* widget = nullptr);

// Twips to whole pixels: nearest, halves to even.
[[nodiscard]] int PixelsX(double twips, const QWidget* widget = nullptr);
[[nodiscard]] int PixelsY(double twips, const QWidget* widget = nullptr);

// The size of the screen that shows `widget`, in twips.
[[nodiscard]] double ScreenWidthTwips(const QWidget* widget);
[[nodiscard]] double ScreenHeightTwips(const QWidget* widget);

// Places a child control at a rectangle given in twips, relative to its parent's client area.
void PlaceTwips(QWidget& control, double left, double top, double width, double height);

// Outer geometry of a top-level window, read and set in twips. A window with a fixed size (the
// control panel, the colour picker) keeps it fixed: its new client size becomes its only size.
// Whatever is asked for, a window is never made larger than the screen's available area, and
// never placed wholly off it (at least 32 pixels of it, or all of a smaller one, stay on it).
class WindowTwips {
 public:
  explicit WindowTwips(QWidget& window) : window_(window) {}

  [[nodiscard]] double Left() const;
  [[nodiscard]] double Top() const;
  [[nodiscard]] double Width() const;
  [[nodiscard]] double Height() const;
  [[nodiscard]] double ClientWidth() const;
  [[nodiscard]] double ClientHeight() const;
  // Outer minus client: the caption bar and the borders.
  [[nodiscard]] double FrameWidth() const { return Width() - ClientWidth(); }
  [[nodiscard]] double FrameHeight() const { return Height() - ClientHeight(); }

  void SetLeft(double twips);
  void SetTop(double twips);
  void SetWidth(double twips);
  void SetHeight(double twips);

 private:
  void SetClientSize(int width, int height);
  void MoveOnScreen(int left, int top);

  QWidget& window_;
};

}  // namespace bramblet
