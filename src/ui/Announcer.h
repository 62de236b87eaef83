// SPDX-License-Identifier: MIT
// What a window says to screen readers beside the focus: a widget of no size that readers see as
// a notification named by the last announcement. Each announcement shows it anew, and readers
// speak a notification when it shows (Orca does); a while later it hides again, so that browsing
// the window does not find an old announcement. The focus stays where it is.
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

namespace bramblet {

class Announcer : public QWidget {
  Q_OBJECT

 public:
  explicit Announcer(QWidget& window);

  void Announce(const QString& text);

 private:
  QTimer hideLater_;
};

}  // namespace bramblet
