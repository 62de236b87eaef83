// SPDX-License-Identifier: MIT
// A real QtSurface that also keeps a log of what was asked of it, so a test can see the texts a
// drawing printed (and where, in which colour) besides the pixels and the registered blocks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/qt/QtSurface.h"

namespace bramblet::test {

struct PrintedText {
  std::string text;
  double x, y;
  std::int32_t colour;
};

struct DrawnRect {
  bool filled;
  double x1, y1, x2, y2;
  std::int32_t colour;
};

class RecordingSurface final : public iSurface {
 public:
  RecordingSurface(int width, int height) : surface_(width, height) {}

  QtSurface& Real() { return surface_; }
  const std::vector<PrintedText>& Prints() const { return prints_; }
  const std::vector<DrawnRect>& Rects() const { return rects_; }
  // Outlines drawn in `colour` (the highlight frames, when the colour is a band's).
  [[nodiscard]] int OutlinesIn(std::int32_t colour) const {
    int count = 0;
    for (const auto& r : rects_) count += !r.filled && r.colour == colour;
    return count;
  }

  void Clear() override { surface_.Clear(); }
  void FillRect(double x1, double y1, double x2, double y2, std::int32_t colour) override {
    rects_.push_back({true, x1, y1, x2, y2, colour});
    surface_.FillRect(x1, y1, x2, y2, colour);
  }
  void OutlineRect(double x1, double y1, double x2, double y2, std::int32_t colour) override {
    rects_.push_back({false, x1, y1, x2, y2, colour});
    surface_.OutlineRect(x1, y1, x2, y2, colour);
  }
  void SetCurrentX(double x) override { surface_.SetCurrentX(x); }
  void SetCurrentY(double y) override { surface_.SetCurrentY(y); }
  double CurrentX() const override { return surface_.CurrentX(); }
  double CurrentY() const override { return surface_.CurrentY(); }
  void SetForeColour(std::int32_t colour) override {
    colour_ = colour;
    surface_.SetForeColour(colour);
  }
  void Print(std::string_view text, bool endLine) override {
    prints_.push_back({std::string(text), surface_.CurrentX(), surface_.CurrentY(), colour_});
    surface_.Print(text, endLine);
  }
  double TextWidth(std::string_view text) const override { return surface_.TextWidth(text); }
  double TextHeight(std::string_view text) const override { return surface_.TextHeight(text); }
  double ScaleWidth() const override { return surface_.ScaleWidth(); }
  double ScaleHeight() const override { return surface_.ScaleHeight(); }
  std::int32_t PointColour(double x, double y) const override { return surface_.PointColour(x, y); }

 private:
  QtSurface surface_;
  std::vector<PrintedText> prints_;
  std::vector<DrawnRect> rects_;
  std::int32_t colour_ = 0;
};

}  // namespace bramblet::test
