// SPDX-License-Identifier: MIT
// What both programs do first, and how `bramblet` hands the windows and the drawing modes to
// `bramblet-windows`. `bramblet` links Qt Core alone and runs the modes that draw nothing; the
// windows and the drawing modes need Qt Gui and Qt Widgets, whose libraries would slow every
// start of the others by a few milliseconds.
#pragma once

namespace bramblet {

// The malloc heaps for the scan's threads, and the process-wide file-system service: the chooser
// that also opens exports and remote folders (the composition of the services is the start's).
void PrepareProcess();

// Ends a headless run with `status`, its output written: the scanned tree is of no further use,
// so it is not released folder by folder.
[[noreturn]] void EndHeadlessRun(int status);

// Runs `bramblet-windows` in place of this process with the same arguments (argv[0] included,
// so that its messages read as this program's) and environment. It is looked for only beside
// this program (a build tree) and where the installed layout puts it, never along PATH or where
// the environment says. Returns only when it cannot be started, with the exit status 1, after
// saying why on standard error.
[[nodiscard]] int StartWindowsProgram(char** argv);

}  // namespace bramblet
