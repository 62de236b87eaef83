// SPDX-License-Identifier: MIT
// QtSurface: the drawing surface contract (platform/Surface.h) on a QImage in Format_RGB32.
//
// The wing platform/qt, the one part of platform/ that links Qt Gui: it uses the surface
// contract and nothing else of the platform. Programs that draw nothing do without it.
//
// The same class draws off screen for the headless modes and on screen for the windows, where a
// widget blits image() in its paintEvent and nothing is ever drawn in response to a paint event
// (retained output). Only the user-interface thread uses it.
//
// What callers may rely on:
// - Every coordinate is rounded to the nearest pixel, halves to even, before drawing; nothing is
//   antialiased. A rectangle covers both of its edges; corners given in either order describe the
//   same rectangle (from corner to corner).
// - The font is the application's default font (QGuiApplication::font() when the surface is
//   made), never set otherwise: a QGuiApplication must exist before the first surface.
// - Line height, the height of every single-line text and the advance of an ending print are one
//   value, QFontMetrics::height(); a text's width is QFontMetrics::horizontalAdvance (remembered
//   per text, since the font never changes).
// - image() shows everything drawn so far.
// - Coordinates and sizes are logical pixels. At a device pixel ratio above 1 (a HiDPI screen, a
//   scaled snapshot) the picture holds ratio x as many pixels in each direction and carries that
//   ratio: text is drawn at the full resolution, and the logical pixel (x, y) covers the pixels
//   from floor(x * ratio) to floor((x + 1) * ratio) - 1, so rectangles still tile without gaps.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/Surface.h"

class QPainter;

namespace bramblet {

// Packed RGB (red + 256 x green + 65536 x blue) to Qt's colour and back; never a QRgb cast.
[[nodiscard]] QColor QColorFromPacked(std::int32_t packed);
[[nodiscard]] std::int32_t PackedFromQRgb(QRgb rgb);

class QtSurface final : public iSurface {
 public:
  // The graph's background; the colour picker sets its own.
  static constexpr std::int32_t kDefaultBackground = 224 + 256 * 224 + 65536 * 224;

  explicit QtSurface(int width = 0, int height = 0);
  ~QtSurface() override;
  QtSurface(const QtSurface&) = delete;
  QtSurface& operator=(const QtSurface&) = delete;

  // A new picture of that size in the background colour, cursor at (0, 0); nothing drawn before
  // is kept. Sizes below 0 count as 0.
  void resize(int width, int height);

  // The device pixel ratio of the pictures made by the next resize (1 by default; values below
  // 1 count as 1). The logical size and everything drawn in it stay the same.
  void setDevicePixelRatio(double ratio);
  [[nodiscard]] double devicePixelRatio() const { return ratio_; }

  // Used by the next Clear or resize.
  void setBackgroundColour(std::int32_t packed);
  [[nodiscard]] std::int32_t backgroundColour() const { return background_; }

  [[nodiscard]] const QImage& image() const;
  [[nodiscard]] const QFont& font() const { return font_; }

  void Clear() override;
  void FillRect(double x1, double y1, double x2, double y2, std::int32_t colour) override;
  void OutlineRect(double x1, double y1, double x2, double y2, std::int32_t colour) override;
  void SetCurrentX(double x) override { currentX_ = x; }
  void SetCurrentY(double y) override { currentY_ = y; }
  [[nodiscard]] double CurrentX() const override { return currentX_; }
  [[nodiscard]] double CurrentY() const override { return currentY_; }
  void SetForeColour(std::int32_t colour) override { foreColour_ = colour; }
  void Print(std::string_view text, bool endLine) override;
  [[nodiscard]] double TextWidth(std::string_view text) const override;
  [[nodiscard]] double TextHeight(std::string_view text) const override;
  [[nodiscard]] double ScaleWidth() const override { return width_; }
  [[nodiscard]] double ScaleHeight() const override { return height_; }
  [[nodiscard]] std::int32_t PointColour(double x, double y) const override;

 private:
  // Text drawing keeps one painter open across prints (opening one per print costs more than
  // the print); it is closed before the picture is read or replaced.
  QPainter& Painter();
  void EndPainting() const;
  void FillPixels(int left, int top, int right, int bottom, std::int32_t colour);
  // The first device pixel of a logical coordinate.
  [[nodiscard]] int Device(int logical) const;

  // Widths by text. The font never changes, so a width once measured stays right; a drawing
  // measures the same names and sizes again at every redraw, and measuring means shaping.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  static constexpr std::size_t kMaxCachedWidths = 8192;

  QImage image_;
  int width_ = 0;  // logical pixels
  int height_ = 0;
  double ratio_ = 1;
  QFont font_;
  QFontMetrics metrics_;
  mutable std::unordered_map<std::string, double, TextHash, std::equal_to<>> widths_;
  mutable std::unique_ptr<QPainter> painter_;
  std::int32_t background_ = kDefaultBackground;
  std::int32_t foreColour_ = 0;
  double currentX_ = 0;
  double currentY_ = 0;
};

}  // namespace bramblet
