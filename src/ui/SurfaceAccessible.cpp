// SPDX-License-Identifier: MIT
#include "ui/SurfaceAccessible.h"

#include <QWidget>
#include <QWindow>

#include "ui/GraphSurfaceWidget.h"

namespace bramblet {
namespace {

// The surface: a canvas whose children are the regions of its picture.
class SurfaceAccessible : public QAccessibleWidget {
 public:
  explicit SurfaceAccessible(GraphSurfaceWidget& surface)
      : QAccessibleWidget(&surface, QAccessible::Canvas) {}

  // The cast holds because the constructor accepts nothing but a GraphSurfaceWidget.
  GraphSurfaceWidget& Surface() const { return *static_cast<GraphSurfaceWidget*>(widget()); }

  // Asking for the count makes the items if this picture has none yet.
  int childCount() const override { return static_cast<int>(Surface().Items().size()); }
  QAccessibleInterface* child(int index) const override { return Surface().ItemInterface(index); }
  // A null child fails the cast and gives -1, as does an item of another surface. Comparing
  // parents by pointer works because Qt caches one interface per object, so parent() hands back
  // this very one.
  int indexOfChild(const QAccessibleInterface* child) const override {
    const auto* item = dynamic_cast<const SurfaceItemAccessible*>(child);
    if (item == nullptr || !item->isValid() || item->parent() != this) return -1;
    return item->Index();
  }
  // Readers ask in screen coordinates, the items are in the widget's. Where items overlap, the
  // last one wins.
  QAccessibleInterface* childAt(int x, int y) const override {
    const int index = Surface().ItemAt(Surface().mapFromGlobal(QPoint(x, y)));
    return index >= 0 ? Surface().ItemInterface(index) : nullptr;
  }
  QAccessibleInterface* focusChild() const override {
    const int focused = Surface().FocusedItem();
    return focused >= 0 ? Surface().ItemInterface(focused) : nullptr;
  }
};

}  // namespace

QAccessibleInterface* SurfaceAccessibleFactory(const QString& className, QObject* object) {
  if (className != QLatin1String(GraphSurfaceWidget::staticMetaObject.className())) return nullptr;
  auto* surface = qobject_cast<GraphSurfaceWidget*>(object);
  return surface != nullptr ? new SurfaceAccessible(*surface) : nullptr;
}

SurfaceItemAccessible::SurfaceItemAccessible(GraphSurfaceWidget& surface, int index)
    : surface_(&surface), index_(index) {}

// Checks only the upper bound: ItemInterface, which creates these objects, refuses negative
// indexes. The surface is tested first because Items() is reached through it.
bool SurfaceItemAccessible::isValid() const {
  return surface_ != nullptr && index_ < static_cast<int>(surface_->Items().size());
}

QWindow* SurfaceItemAccessible::window() const {
  return surface_ != nullptr ? surface_->window()->windowHandle() : nullptr;
}

QAccessibleInterface* SurfaceItemAccessible::parent() const {
  return surface_ != nullptr ? QAccessible::queryAccessibleInterface(surface_) : nullptr;
}

QString SurfaceItemAccessible::text(QAccessible::Text t) const {
  if (!isValid()) return {};
  const GraphSurfaceWidget::AccessibleItem& item =
      surface_->Items()[static_cast<std::size_t>(index_)];
  switch (t) {
    case QAccessible::Name:
      return item.name;
    case QAccessible::Description:
      return item.description;
    default:
      return {};
  }
}

// Only the corner needs mapping, the size stays as it is: an item at (10, 20) on a surface whose
// corner is at (100, 200) on screen is reported at (110, 220).
QRect SurfaceItemAccessible::rect() const {
  if (!isValid()) return {};
  const QRect& area = surface_->Items()[static_cast<std::size_t>(index_)].rect;
  return QRect(surface_->mapToGlobal(area.topLeft()), area.size());
}

QAccessible::Role SurfaceItemAccessible::role() const { return QAccessible::Button; }

QAccessible::State SurfaceItemAccessible::state() const {
  QAccessible::State state;
  if (!isValid()) {
    state.invalid = true;
    return state;
  }
  state.focusable = true;
  // Read from the widget at each call, so moving the focus needs no update of the item objects.
  state.focused = surface_->FocusedItem() == index_;
  state.invisible = !surface_->isVisible();
  return state;
}

// The explicit cast matters: the result travels as void*, and the action base may lie at another
// address than the object itself.
void* SurfaceItemAccessible::interface_cast(QAccessible::InterfaceType type) {
  if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
  return nullptr;
}

QStringList SurfaceItemAccessible::actionNames() const {
  return isValid() ? QStringList{pressAction()} : QStringList{};
}

// PressItem only queues the press, so this returns before itemPressed is emitted, and the press is
// dropped if the picture changes in between. An unknown action name does nothing.
void SurfaceItemAccessible::doAction(const QString& actionName) {
  if (isValid() && actionName == pressAction()) surface_->PressItem(index_);
}

}  // namespace bramblet
