// SPDX-License-Identifier: MIT
// The start of the windowed program: the application object, the command-line text (the
// arguments joined with single spaces), the graph window, and the event loop.
#pragma once

namespace bramblet {

[[nodiscard]] int RunWindows(int argc, char** argv);

// The windows' event pump, run wherever a scan yields (at every folder): Qt's posted events
// (repaints asked for, queued calls) each time; the window system's events and the timers too,
// but at most once a millisecond, since asking the window system costs a system call and a scan
// yields up to a few hundred thousand times a second. An input event waits at most a
// millisecond longer than it would otherwise.
void PumpWindowEvents();

}  // namespace bramblet
