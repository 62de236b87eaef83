// SPDX-License-Identifier: MIT
#include "ui/Announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace bramblet {
namespace {

// Long enough for a reader to ask for the text of what showed.
constexpr int kShownMs = 3000;

QAccessibleInterface* AnnouncerFactory(const QString& className, QObject* object) {
  if (className != QLatin1String(Announcer::staticMetaObject.className())) return nullptr;
  auto* announcer = qobject_cast<Announcer*>(object);
  return announcer != nullptr ? new QAccessibleWidget(announcer, QAccessible::Notification)
                              : nullptr;
}

}  // namespace

Announcer::Announcer(QWidget& window) : QWidget(&window) {
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(&AnnouncerFactory);
    return true;
  }();
  (void)factoryInstalled;
  setObjectName(QStringLiteral("announcer"));
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setGeometry(0, 0, 0, 0);
  hide();
  hideLater_.setSingleShot(true);
  hideLater_.setInterval(kShownMs);
  connect(&hideLater_, &QTimer::timeout, this, &QWidget::hide);
}

void Announcer::Announce(const QString& text) {
  setAccessibleName(text);
  // Shown anew even when it still shows: the showing is what readers speak.
  hide();
  show();
  hideLater_.start();
}

}  // namespace bramblet
