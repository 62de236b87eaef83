// SPDX-License-Identifier: MIT
#include "ui/GraphSurfaceWidget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QTimer>
#include <algorithm>

#include "ui/SurfaceAccessible.h"

namespace bramblet {

GraphSurfaceWidget::GraphSurfaceWidget(QWidget* parent) : QWidget(parent) {
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(&SurfaceAccessibleFactory);
    return true;
  }();
  (void)factoryInstalled;
  setMouseTracking(true);
  // The whole widget is painted from the surface every time.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

GraphSurfaceWidget::~GraphSurfaceWidget() { ForgetItemInterfaces(); }

void GraphSurfaceWidget::SetItemSource(ItemSource source) {
  itemSource_ = std::move(source);
  InvalidateItems();
}

void GraphSurfaceWidget::ForgetItemInterfaces() const {
  for (const QAccessible::Id id : itemIds_) {
    if (id == 0) continue;
    if (auto* item = dynamic_cast<SurfaceItemAccessible*>(QAccessible::accessibleInterface(id))) {
      item->Forget();
    }
    QAccessible::deleteAccessibleInterface(id);
  }
  itemIds_.clear();
}

void GraphSurfaceWidget::InvalidateItems() {
  ++picture_;
  focusedItem_ = -1;
  const bool hadItems = items_.has_value();
  ForgetItemInterfaces();
  items_.reset();
  if (hadItems && QAccessible::isActive()) {
    QAccessibleEvent event(this, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&event);
  }
}

const std::vector<GraphSurfaceWidget::AccessibleItem>& GraphSurfaceWidget::Items() const {
  if (!items_) {
    items_ = itemSource_ ? itemSource_() : std::vector<AccessibleItem>{};
    itemIds_.assign(items_->size(), 0);
  }
  return *items_;
}

int GraphSurfaceWidget::ItemAt(QPoint position) const {
  const std::vector<AccessibleItem>& items = Items();
  for (int i = static_cast<int>(items.size()) - 1; i >= 0; --i) {
    if (items[static_cast<std::size_t>(i)].rect.contains(position)) return i;
  }
  return -1;
}

QAccessibleInterface* GraphSurfaceWidget::ItemInterface(int index) const {
  if (index < 0 || index >= static_cast<int>(Items().size())) return nullptr;
  QAccessible::Id& id = itemIds_[static_cast<std::size_t>(index)];
  if (id == 0) {
    id = QAccessible::registerAccessibleInterface(
        new SurfaceItemAccessible(const_cast<GraphSurfaceWidget&>(*this), index));
  }
  return QAccessible::accessibleInterface(id);
}

void GraphSurfaceWidget::SetFocusedItem(int index, bool announce) {
  focusedItem_ = index;
  if (!announce || index < 0) return;
  if (QAccessibleInterface* item = ItemInterface(index)) {
    QAccessibleEvent event(item, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
  }
}

void GraphSurfaceWidget::PressItem(int index) {
  // Not from inside the reader's call: what a click does may scan, pumping events.
  QTimer::singleShot(0, this, [this, index, picture = picture_] {
    if (picture == picture_) emit itemPressed(index);
  });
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
