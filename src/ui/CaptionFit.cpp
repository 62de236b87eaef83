// SPDX-License-Identifier: MIT
#include "ui/CaptionFit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStyle>
#include <QWidget>
#include <algorithm>

namespace bramblet {
namespace {

constexpr double kSmallestPoints = 6.5;
constexpr int kNarrowestStretch = 75;
constexpr int kNeighbourGap = 2;  // pixels between a caption and the control that follows it

// Pixels from the control's left edge to the first control that starts right of it on the same
// rows (or to its container's inner edge when it may run on, else to its own right edge).
int RoomFor(const QWidget& control, bool mayRunOn) {
  const QRect own = control.geometry();
  const QWidget& parent = *control.parentWidget();
  int right = mayRunOn ? parent.contentsRect().right() + 1 - kNeighbourGap : own.right() + 1;
  for (const QObject* object : parent.children()) {
    const auto* other = qobject_cast<const QWidget*>(object);
    if (other == nullptr || other == &control || other->isWindow()) continue;
    const QRect theirs = other->geometry();
    const bool sameRows = theirs.top() <= own.bottom() && own.top() <= theirs.bottom();
    if (sameRows && theirs.left() > own.left()) {
      right = std::min(right, theirs.left() - kNeighbourGap);
    }
  }
  return right - own.left();
}

// What a control draws besides its caption, in pixels.
int Reserved(const QWidget& control) {
  const QStyle& style = *control.style();
  if (qobject_cast<const QCheckBox*>(&control) != nullptr) {
    return style.pixelMetric(QStyle::PM_IndicatorWidth) +
           style.pixelMetric(QStyle::PM_CheckBoxLabelSpacing) + 2;
  }
  if (qobject_cast<const QPushButton*>(&control) != nullptr) return 8;  // bevel and margins
  if (qobject_cast<const QComboBox*>(&control) != nullptr) return 28;   // arrow and frame
  if (qobject_cast<const QLineEdit*>(&control) != nullptr) {
    return 2 * style.pixelMetric(QStyle::PM_DefaultFrameWidth) + 5;  // frame and text margins
  }
  return 0;
}

QString CaptionOf(const QWidget& control) {
  if (const auto* label = qobject_cast<const QLabel*>(&control)) return label->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(&control)) return button->text();
  if (const auto* box = qobject_cast<const QLineEdit*>(&control)) return box->text();
  QString longest;
  if (const auto* list = qobject_cast<const QComboBox*>(&control)) {
    for (int i = 0; i < list->count(); ++i) {
      if (list->itemText(i).size() > longest.size()) longest = list->itemText(i);
    }
  }
  return longest;
}

}  // namespace

void FitCaption(QWidget& control, const QFont& base) {
  const QString text = CaptionOf(control);
  const int reserved = Reserved(control);
  const auto needed = [&](const QFont& font) {
    return QFontMetrics(font).horizontalAdvance(text) + reserved;
  };
  QFont font = base;
  // A label or check box that needs more than its width takes what is free beside it.
  const bool mayRunOn =
      qobject_cast<QLabel*>(&control) != nullptr || qobject_cast<QCheckBox*>(&control) != nullptr;
  const int room = RoomFor(control, mayRunOn && needed(font) > control.width());
  for (int stretch = 95; needed(font) > room && stretch >= kNarrowestStretch; stretch -= 5) {
    font.setStretch(stretch);
  }
  while (needed(font) > room && font.pointSizeF() > kSmallestPoints) {
    font.setPointSizeF(font.pointSizeF() - 0.25);
  }
  control.setFont(font);
  // A neighbour laid over the control's right part: the control ends before it, so that nothing
  // of it is covered; free room beside it: it runs on as far as its caption needs.
  int width = std::min(control.width(), room);
  if (mayRunOn && needed(font) > width) width = std::min(needed(font), room);
  if (width != control.width()) control.resize(std::max(width, 1), control.height());
}

}  // namespace bramblet
