// SPDX-License-Identifier: MIT
#include "platform/EventPump.h"

#include <QCoreApplication>

namespace bramblet {
namespace {
// Keeps one process-wide pump in a function-local static, built on first use; SetEventPump
// replaces it, and PumpEvents prefers it to Qt's own event processing.
std::function<void()>& InstalledPump() {
  static std::function<void()> pump;
  return pump;
}
}  // namespace

void PumpEvents() {
  if (InstalledPump()) {
    InstalledPump()();
  } else if (QCoreApplication::instance() != nullptr) {
    QCoreApplication::processEvents();
  }
}

void SetEventPump(std::function<void()> pump) { InstalledPump() = std::move(pump); }

}  // namespace bramblet
