// SPDX-License-Identifier: MIT
#include "ui/GraphSurfaceWidget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <algorithm>

namespace bramblet {

GraphSurfaceWidget::GraphSurfaceWidget(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  // The whole widget is painted from the surface every time.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void GraphSurfaceWidget::FitSurface() {
  // The picture is made at the screen's resolution: on a HiDPI screen text and frames are drawn
  // sharp rather than scaled up from a picture at one pixel per logical pixel.
  const double ratio = devicePixelRatioF();
  if (surface_.ScaleWidth() != width() || surface_.ScaleHeight() != height() ||
      surface_.devicePixelRatio() != std::max(ratio, 1.0)) {
    surface_.setDevicePixelRatio(ratio);
    surface_.resize(width(), height());
  }
}

bool GraphSurfaceWidget::ResolutionChanged() const {
  return surface_.ScaleWidth() > 0 &&
         surface_.devicePixelRatio() != std::max(devicePixelRatioF(), 1.0);
}

void GraphSurfaceWidget::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QImage& picture = surface_.image();
  // Where the widget is larger than the picture (before the next drawing), the background.
  if (surface_.ScaleWidth() < width() || surface_.ScaleHeight() < height()) {
    painter.fillRect(event->rect(), QColorFromPacked(surface_.backgroundColour()));
  }
  painter.drawImage(QPoint(0, 0), picture);
  if (focusRect_) {
    // Two dotted rings of black over white just inside the block's frame: seen on any colour.
    for (int inset = 1; inset <= 2; ++inset) {
      const QRect ring = focusRect_->adjusted(inset, inset, -inset, -inset);
      if (ring.width() < 1 || ring.height() < 1) break;
      const QRectF line = QRectF(ring).adjusted(0.5, 0.5, -0.5, -0.5);
      painter.setPen(QPen(Qt::white, 1));
      painter.drawRect(line);
      painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
      painter.drawRect(line);
    }
  }
}

void GraphSurfaceWidget::SetFocusRect(std::optional<QRect> rect) {
  if (rect == focusRect_) return;
  focusRect_ = rect;
  update();
}

void GraphSurfaceWidget::mouseMoveEvent(QMouseEvent* event) {
  emit pointerMoved(event->position());
  QWidget::mouseMoveEvent(event);
}

void GraphSurfaceWidget::mouseReleaseEvent(QMouseEvent* event) {
  emit buttonReleased(event->position());
  QWidget::mouseReleaseEvent(event);
}

}  // namespace bramblet
