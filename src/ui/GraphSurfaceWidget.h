// SPDX-License-Identifier: MIT
// A drawing surface on screen: a widget that owns a QtSurface and blits its picture in paintEvent,
// nothing else. Everything is drawn into the surface by its owner (retained output), so covering
// and uncovering the window never needs the owner.
//
// The surface keeps its size until FitSurface() gives it the widget's size; until then the last
// picture stays on screen (the rest of the widget shows the background colour). Owners fit the
// surface right before they draw, so a resize alone never loses the picture.
#pragma once

#include <QPointF>
#include <QRect>
#include <QWidget>
#include <optional>

#include "platform/qt/QtSurface.h"

namespace bramblet {

class GraphSurfaceWidget : public QWidget {
  Q_OBJECT

 public:
  explicit GraphSurfaceWidget(QWidget* parent = nullptr);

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

 signals:
  // Pointer positions in surface pixels, fractions included; buttons and shift keys are not
  // passed on, since no owner looks at them.
  void pointerMoved(QPointF position);
  void buttonReleased(QPointF position);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QtSurface surface_;
  std::optional<QRect> focusRect_;
};

}  // namespace bramblet
