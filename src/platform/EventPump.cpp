// SPDX-License-Identifier: MIT
#include "platform/EventPump.h"

#include <QCoreApplication>

#include "platform/Clock.h"

namespace bramblet {
namespace {
std::function<void()>& InstalledPump() {
  static std::function<void()> pump;
  return pump;
}

double lastYield = 0;
// A count rather than a flag, so that the end of an inner holder leaves an outer one in force.
int held = 0;  // PumpsHeld alive
}  // namespace

PumpsHeld::PumpsHeld() { ++held; }
PumpsHeld::~PumpsHeld() { --held; }

void PumpEvents() {
  // Yield and YieldAt still note their time while held, so the spacing runs on.
  if (held > 0) return;
  if (InstalledPump()) {
    InstalledPump()();
  } else if (QCoreApplication::instance() != nullptr) {
    QCoreApplication::processEvents();
  }
}

void SetEventPump(std::function<void()> pump) { InstalledPump() = std::move(pump); }

double LastYieldSeconds() { return lastYield; }

bool YieldDue(double now, double spacing) { return now - lastYield > spacing || now < lastYield; }

void YieldAt(double now) {
  // Noted before the pump, whose own time therefore counts towards the spacing: after a yield at
  // 10.0 that pumps for 0.3 s, a spacing of 0.2 has already passed.
  lastYield = now;
  PumpEvents();
}

void Yield() {
  PumpEvents();
  lastYield = MonotonicSecondsCoarse();
}

bool YieldIfDue(double spacing) {
  const double now = MonotonicSecondsCoarse();
  if (!YieldDue(now, spacing)) return false;
  Yield();
  return true;
}

}  // namespace bramblet
