// SPDX-License-Identifier: MIT
#include "ui/PanelAccessible.h"

#include <QAccessibleWidget>
#include <QList>
#include <QWidget>

#include "ui/frmControl.h"

namespace bramblet {
namespace {

// Presents the panel to accessibility clients as a Dialog whose children are worked out afresh
// from the widget tree on every call. Counting, indexing and reverse lookup all go through
// Shown(), so an index is a position among the controls not hidden at that moment and shifts when
// one is hidden or shown. The factory makes this interface for a frmControl and answers null
// otherwise, which leaves other objects to Qt's remaining factories.
class PanelAccessible : public QAccessibleWidget {
 public:
  explicit PanelAccessible(QWidget& panel) : QAccessibleWidget(&panel, QAccessible::Dialog) {}

  int childCount() const override { return static_cast<int>(Shown().size()); }

  QAccessibleInterface* child(int index) const override {
    const QList<QWidget*> shown = Shown();
    if (index < 0 || index >= shown.size()) return nullptr;
    return QAccessible::queryAccessibleInterface(shown[index]);
  }

  int indexOfChild(const QAccessibleInterface* child) const override {
    if (child == nullptr) return -1;
    // A hidden control, or one nested deeper than a direct child, is not in the list and gives -1.
    auto* control = qobject_cast<QWidget*>(child->object());
    return control != nullptr ? static_cast<int>(Shown().indexOf(control)) : -1;
  }

 private:
  // The child controls not hidden, in the order of creation; windows (the colour picker) are
  // readers' top-level objects of their own.
  QList<QWidget*> Shown() const {
    QList<QWidget*> shown;
    for (QObject* object : widget()->children()) {
      auto* control = qobject_cast<QWidget*>(object);
      // isHidden() rather than !isVisible(): controls not hidden themselves still count while the
      // panel itself is not on screen.
      if (control != nullptr && !control->isWindow() && !control->isHidden()) {
        shown.append(control);
      }
    }
    return shown;
  }
};

}  // namespace

QAccessibleInterface* PanelAccessibleFactory(const QString& className, QObject* object) {
  if (className != QLatin1String(frmControl::staticMetaObject.className())) return nullptr;
  auto* panel = qobject_cast<frmControl*>(object);
  return panel != nullptr ? new PanelAccessible(*panel) : nullptr;
}

}  // namespace bramblet
