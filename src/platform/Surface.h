// SPDX-License-Identifier: MIT
// The drawing surface contract: pixel coordinates (origin top left, y downwards, fractions
// allowed and rounded to the nearest pixel, halves to even), retained output, a text colour and
// a text cursor. Colours are packed RGB: red + 256 x green + 65536 x blue.
#pragma once

#include <cstdint>
#include <string_view>

namespace bramblet {

class iSurface {
 public:
  virtual ~iSurface() = default;

  // Erases everything to the background colour and puts the text cursor at (0, 0).
  virtual void Clear() = 0;

  // Rectangles with the corners given, both edges included.
  virtual void FillRect(double x1, double y1, double x2, double y2, std::int32_t colour) = 0;
  virtual void OutlineRect(double x1, double y1, double x2, double y2, std::int32_t colour) = 0;

  virtual void SetCurrentX(double x) = 0;
  virtual void SetCurrentY(double y) = 0;
  [[nodiscard]] virtual double CurrentX() const = 0;
  [[nodiscard]] virtual double CurrentY() const = 0;

  virtual void SetForeColour(std::int32_t colour) = 0;

  // Draws the text (already in display form) with its top left at the cursor, not painting
  // behind it. Continuing moves the cursor right by the text's width; ending moves it to x = 0,
  // y + the line height.
  virtual void Print(std::string_view text, bool endLine) = 0;

  // The size of a text in the current font; the height of any single-line text, the empty one
  // included, is the line height.
  [[nodiscard]] virtual double TextWidth(std::string_view text) const = 0;
  [[nodiscard]] virtual double TextHeight(std::string_view text) const = 0;

  // Inner size in pixels.
  [[nodiscard]] virtual double ScaleWidth() const = 0;
  [[nodiscard]] virtual double ScaleHeight() const = 0;

  // Packed colour of one pixel; -1 outside the surface.
  [[nodiscard]] virtual std::int32_t PointColour(double x, double y) const = 0;
};

}  // namespace bramblet
