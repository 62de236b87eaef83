// SPDX-License-Identifier: MIT
// A drawing surface on screen: a widget that owns a QtSurface and blits its picture in paintEvent,
// nothing else. Everything is drawn into the surface by its owner (retained output), so covering
// and uncovering the window never needs the owner.
//
// The surface keeps its size until FitSurface() gives it the widget's size; until then the last
// picture stays on screen (the rest of the widget shows the background colour). Owners fit the
// surface right before they draw, so a resize alone never loses the picture.
//
// Screen readers see the regions of the picture that the owner names (SetItemSource) as the
// widget's accessible children (SurfaceAccessible.h), and the item that has the keyboard focus.
#pragma once

#include <QAccessible>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "platform/qt/QtSurface.h"

namespace bramblet {

class GraphSurfaceWidget : public QWidget {
  Q_OBJECT

 public:
  explicit GraphSurfaceWidget(QWidget* parent = nullptr);
  ~GraphSurfaceWidget() override;

  [[nodiscard]] QtSurface& surface() { return surface_; }
  [[nodiscard]] const QtSurface& surface() const { return surface_; }

  // Gives the surface the widget's size and the screen's device pixel ratio when they differ
  // (which clears it).
  void FitSurface();
  // True when the picture was made for another device pixel ratio than the widget's screen has
  // now (the window moved to another screen): the next drawing makes it anew.
  [[nodiscard]] bool ResolutionChanged() const;

  // The keyboard focus on a block (surface pixels, edges included), drawn over the picture on
  // screen only: it is never part of the surface, so no picture taken of it shows the focus.
  // None: no focus drawn.
  void SetFocusRect(std::optional<QRect> rect);
  [[nodiscard]] const std::optional<QRect>& FocusRect() const { return focusRect_; }

  // One region of the picture as screen readers get it: surface pixels (edges included), a
  // name and a description.
  struct AccessibleItem {
    QRect rect;
    QString name;
    QString description;
  };
  using ItemSource = std::function<std::vector<AccessibleItem>()>;
  // The source makes the items of the picture shown; it is asked only when a reader wants them,
  // once per picture.
  void SetItemSource(ItemSource source);
  // The picture changed: the items are made anew when next asked for, and the readers' objects
  // of the old ones become invalid. The focused item is cleared.
  void InvalidateItems();
  // The item with the keyboard focus (-1: none); `announce` tells readers of the move.
  void SetFocusedItem(int index, bool announce);
  [[nodiscard]] int FocusedItem() const { return focusedItem_; }
  [[nodiscard]] const std::vector<AccessibleItem>& Items() const;
  // The last item containing the point (the drawing's hit rule), or -1.
  [[nodiscard]] int ItemAt(QPoint position) const;
  // The readers' object of an item (made once per picture), none outside the items.
  [[nodiscard]] QAccessibleInterface* ItemInterface(int index) const;
  // A reader's press: itemPressed(index) from the event loop, unless the picture changed first.
  void PressItem(int index);

 signals:
  void itemPressed(int index);
  // Pointer positions in surface pixels, fractions included; buttons and shift keys are not
  // passed on, since no owner looks at them.
  void pointerMoved(QPointF position);
  void buttonReleased(QPointF position);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void ForgetItemInterfaces() const;

  QtSurface surface_;
  std::optional<QRect> focusRect_;
  ItemSource itemSource_;
  // Made on demand from the source; the interfaces are owned by Qt's accessibility cache and
  // deleted here when the picture changes.
  mutable std::optional<std::vector<AccessibleItem>> items_;
  mutable std::vector<QAccessible::Id> itemIds_;
  int focusedItem_ = -1;
  unsigned picture_ = 0;  // counts the pictures, so a press queued for an old one is dropped
};

}  // namespace bramblet
