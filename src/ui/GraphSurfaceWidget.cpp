#include "ui/GraphSurfaceWidget.h"

#include <QMouseEvent>
#include <QPainter>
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

void GraphSurfaceWidget::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QImage& picture = surface_.image();
  // Where the widget is larger than the picture (before the next drawing), the background.
  if (surface_.ScaleWidth() < width() || surface_.ScaleHeight() < height()) {
    painter.fillRect(event->rect(), QColorFromPacked(surface_.backgroundColour()));
  }
  painter.drawImage(QPoint(0, 0), picture);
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
