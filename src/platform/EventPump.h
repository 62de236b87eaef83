// SPDX-License-Identifier: MIT
// The event pump contract: a scan calls PumpEvents() where it yields to the user interface.
// With a pump installed (the windows install Qt's processEvents; tests install recorders) that
// pump runs; without one, where a QCoreApplication exists its pending events are processed, and
// otherwise (unit tests of the model) nothing happens.
//
// The scan's yields are spaced by one clock (MonotonicSecondsCoarse, which tests replace): a
// yield notes the time it was made at, and whatever keeps the user-interface thread busy for a
// while (a file walk, the reading of a huge folder, a wait for a folder read elsewhere) yields
// again once the spacing has passed since the last yield, so that no stretch of a scan keeps the
// windows waiting for longer than that, whatever stretch came before it. User-interface thread
// only.
#pragma once

#include <functional>

namespace bramblet {

void PumpEvents();

// Installs the pump; an empty function restores the default described above.
void SetEventPump(std::function<void()> pump);

// A file walk yields when strictly more than this has passed since the last yield.
inline constexpr double kYieldSeconds = 0.2;
// The reading of a folder, and a wait for one read elsewhere, yield sooner: a step of theirs
// (a few entries on a cold disk, a wait for a worker) takes longer than a file of a walk does.
inline constexpr double kReadingYieldSeconds = 0.1;

// The time of the last yield (0 before the first one).
[[nodiscard]] double LastYieldSeconds();
// Whether a yield is due at `now`: strictly more than `spacing` has passed since the last yield,
// or the clock reads earlier than it (a clock replaced since, as tests do).
[[nodiscard]] bool YieldDue(double now, double spacing);
// While one lives on the user-interface thread, the yields and PumpEvents() pump nothing: what a
// drawing or a tooltip reads on demand must not run the event loop inside them.
class PumpsHeld {
 public:
  PumpsHeld();
  ~PumpsHeld();
  PumpsHeld(const PumpsHeld&) = delete;
  PumpsHeld& operator=(const PumpsHeld&) = delete;
};

// Notes `now` as the time of the last yield and pumps.
void YieldAt(double now);
// Pumps and notes the time right after as the time of the last yield.
void Yield();
// Reads the clock and, when strictly more than `spacing` has passed since the last yield,
// yields as Yield() does, noting the time after the pump: a pump that itself takes longer than
// the spacing (a slow drawing of a huge tree) is then followed by a spacing of the scan's own
// work, rather than by a yield at every look at the clock. True when it yielded.
bool YieldIfDue(double spacing);

}  // namespace bramblet
