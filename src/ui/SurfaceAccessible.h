// SPDX-License-Identifier: MIT
// What screen readers see of a drawing surface (GraphSurfaceWidget): the widget itself, and as
// its children the regions of the picture its owner names (the graph's blocks, the picker's
// swatches), each with a name, a description, its rectangle on screen and a press action that
// does what a click on it does.
//
// The regions' interfaces live in Qt's accessibility cache under the widget's care: the widget
// deletes them whenever the picture changes, so a reader that still holds one finds it invalid
// (Qt answers for a deleted id with nothing) rather than a region of another picture.
#pragma once

#include <QAccessibleWidget>

namespace bramblet {

class GraphSurfaceWidget;

// The factory for QAccessible::installFactory: the surface's interface for a GraphSurfaceWidget,
// none for anything else.
QAccessibleInterface* SurfaceAccessibleFactory(const QString& className, QObject* object);

// One region of the picture: a child of the surface's interface. Valid while the surface lives
// and the picture it was made for is shown.
class SurfaceItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  SurfaceItemAccessible(GraphSurfaceWidget& surface, int index);

  [[nodiscard]] int Index() const { return index_; }
  // The surface forgets the region (a new picture): from now on the interface is invalid.
  void Forget() { surface_ = nullptr; }

  bool isValid() const override;
  QObject* object() const override { return nullptr; }
  QWindow* window() const override;
  QAccessibleInterface* parent() const override;
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text t) const override;
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override;
  QAccessible::Role role() const override;
  QAccessible::State state() const override;
  void* interface_cast(QAccessible::InterfaceType type) override;

  QStringList actionNames() const override;
  void doAction(const QString& actionName) override;
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  GraphSurfaceWidget* surface_;  // not owned; none once forgotten
  int index_;
};

}  // namespace bramblet
