// SPDX-License-Identifier: MIT
#include "ui/TaskbarProgress.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantMap>
#include <cmath>
#include <cstdlib>

namespace bramblet {
namespace {

// Any object path will do for the readers; this one names the sender.
constexpr const char* kObjectPath = "/io/github/bramblet/Bramblet";
constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";

}  // namespace

void TaskbarProgress::Follow(const ScanProgress& progress) {
  const std::optional<double> fraction = ScanFraction(progress);
  if (!fraction) {
    if (shown_ && Send(0, false)) shown_.reset();
    return;
  }
  if (shown_ && std::floor(*shown_ * 100) == std::floor(*fraction * 100)) return;
  if (Send(*fraction, true)) shown_ = fraction;
}

bool TaskbarProgress::Send(double progress, bool visible) {
  // Qt would otherwise look for a bus of the X session's, or start one.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == 0) return true;  // nowhere to say it: nothing to undo
  // A connection of its own for the address: the session's usual one may have been made for
  // another bus (the accessibility bridge asks the session bus early).
  const QString text = QString::fromLocal8Bit(address);
  QDBusConnection bus =
      QDBusConnection::connectToBus(text, QStringLiteral("bramblet-taskbar ") + text);
  if (!bus.isConnected()) return true;
  QDBusMessage update = QDBusMessage::createSignal(
      QString::fromLatin1(kObjectPath), QString::fromLatin1(kInterface), QStringLiteral("Update"));
  QVariantMap properties;
  properties.insert(QStringLiteral("progress"), progress);
  properties.insert(QStringLiteral("progress-visible"), visible);
  update << QString::fromLatin1(kAppUri) << properties;
  return bus.send(update);
}

}  // namespace bramblet
