#include "ui/GraphSurfaceWidget.h"

#include <QMouseEvent>
#include <QPainter>

namespace bramblet {

GraphSurfaceWidget::GraphSurfaceWidget(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  // The whole widget is painted from the surface every time.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void GraphSurfaceWidget::FitSurface() {
  const QImage& picture = surface_.image();
  if (picture.width() != width() || picture.height() != height()) {
    surface_.resize(width(), height());
  }
}

void GraphSurfaceWidget::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QImage& picture = surface_.image();
  // Where the widget is larger than the picture (before the next drawing), the background.
  if (picture.width() < width() || picture.height() < height()) {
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
