// SPDX-License-Identifier: MIT
#include "platform/qt/QtSurface.h"

#include <QGuiApplication>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <cmath>

namespace bramblet {
namespace {

// Nearest whole pixel, halves to even (nearbyint in the default rounding mode), kept well inside
// int so that the rectangle arithmetic below cannot overflow.
int Pixel(double value) {
  if (!std::isfinite(value)) return 0;
  constexpr double kLimit = 1 << 30;
  return static_cast<int>(std::nearbyint(std::clamp(value, -kLimit, kLimit)));
}

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QColor QColorFromPacked(std::int32_t packed) {
  const auto bits = static_cast<std::uint32_t>(packed);
  return QColor(static_cast<int>(bits & 0xFFu), static_cast<int>((bits >> 8) & 0xFFu),
                static_cast<int>((bits >> 16) & 0xFFu));
}

std::int32_t PackedFromQRgb(QRgb rgb) { return qRed(rgb) + 256 * qGreen(rgb) + 65536 * qBlue(rgb); }

QtSurface::QtSurface(int width, int height) : font_(QGuiApplication::font()), metrics_(font_) {
  resize(width, height);
}

QtSurface::~QtSurface() { EndPainting(); }

void QtSurface::resize(int width, int height) {
  EndPainting();
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  image_ = QImage(Device(width_), Device(height_), QImage::Format_RGB32);
  image_.setDevicePixelRatio(ratio_);
  Clear();
}

void QtSurface::setDevicePixelRatio(double ratio) {
  ratio_ = std::isfinite(ratio) ? std::clamp(ratio, 1.0, 16.0) : 1.0;
}

int QtSurface::Device(int logical) const {
  return ratio_ == 1 ? logical : static_cast<int>(std::floor(logical * ratio_));
}

void QtSurface::setBackgroundColour(std::int32_t packed) { background_ = packed; }

const QImage& QtSurface::image() const {
  EndPainting();
  return image_;
}

void QtSurface::Clear() {
  image_.fill(QColorFromPacked(background_));
  currentX_ = 0;
  currentY_ = 0;
}

void QtSurface::FillRect(double x1, double y1, double x2, double y2, std::int32_t colour) {
  const int left = Pixel(x1), top = Pixel(y1), right = Pixel(x2), bottom = Pixel(y2);
  FillPixels(std::min(left, right), std::min(top, bottom), std::max(left, right),
             std::max(top, bottom), colour);
}

void QtSurface::OutlineRect(double x1, double y1, double x2, double y2, std::int32_t colour) {
  const int a = Pixel(x1), b = Pixel(y1), c = Pixel(x2), d = Pixel(y2);
  const int left = std::min(a, c), right = std::max(a, c);
  const int top = std::min(b, d), bottom = std::max(b, d);
  FillPixels(left, top, right, top, colour);
  FillPixels(left, bottom, right, bottom, colour);
  FillPixels(left, top, left, bottom, colour);
  FillPixels(right, top, right, bottom, colour);
}

void QtSurface::Print(std::string_view text, bool endLine) {
  const QString qtext = FromUtf8(text);
  if (!image_.isNull() && !qtext.isEmpty()) {
    QPainter& painter = Painter();
    painter.setPen(QColorFromPacked(foreColour_));
    painter.drawText(QPoint(Pixel(currentX_), Pixel(currentY_) + metrics_.ascent()), qtext);
  }
  if (endLine) {
    currentX_ = 0;
    currentY_ += metrics_.height();
  } else {
    currentX_ += TextWidth(text);
  }
}

double QtSurface::TextWidth(std::string_view text) const {
  if (const auto known = widths_.find(text); known != widths_.end()) return known->second;
  if (widths_.size() >= kMaxCachedWidths) widths_.clear();
  const double width = metrics_.horizontalAdvance(FromUtf8(text));
  widths_.emplace(text, width);
  return width;
}

double QtSurface::TextHeight(std::string_view) const { return metrics_.height(); }

std::int32_t QtSurface::PointColour(double x, double y) const {
  const int px = Pixel(x), py = Pixel(y);
  if (px < 0 || py < 0 || px >= width_ || py >= height_) return -1;
  EndPainting();
  return PackedFromQRgb(image_.pixel(Device(px), Device(py)));
}

QPainter& QtSurface::Painter() {
  if (!painter_) {
    painter_ = std::make_unique<QPainter>(&image_);
    painter_->setRenderHint(QPainter::Antialiasing, false);
    painter_->setFont(font_);
  }
  return *painter_;
}

void QtSurface::EndPainting() const {
  if (painter_) {
    painter_->end();
    painter_.reset();
  }
}

// Rectangles go straight into the pixel rows: exact edges, no painter state, and several times
// faster than a painter call for the many small blocks of a drawing. The painter, when open,
// draws into the same rows, so the order of drawing is kept.
void QtSurface::FillPixels(int left, int top, int right, int bottom, std::int32_t colour) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, width_ - 1);
  bottom = std::min(bottom, height_ - 1);
  if (left > right || top > bottom) return;
  // Logical pixels to the device pixels they cover.
  left = Device(left);
  top = Device(top);
  right = std::min(Device(right + 1), image_.width()) - 1;
  bottom = std::min(Device(bottom + 1), image_.height()) - 1;
  const QRgb value = QColorFromPacked(colour).rgb();
  // One access to the pixels for the whole rectangle (each access checks for sharing).
  uchar* const bits = image_.bits();
  const qsizetype stride = image_.bytesPerLine();
  for (int y = top; y <= bottom; ++y) {
    auto* row = reinterpret_cast<QRgb*>(bits + y * stride);
    std::fill(row + left, row + right + 1, value);
  }
}

}  // namespace bramblet
