// SPDX-License-Identifier: MIT
// `bramblet`: the modes that draw nothing run here, on Qt Core alone; the windows and the drawing
// modes run in `bramblet-windows`, started in this process's place.
#include "app/Headless.h"
#include "app/ProgramStart.h"

int main(int argc, char** argv) {
  if (!bramblet::IsModeWithoutDrawing(argc, argv)) return bramblet::StartWindowsProgram(argv);
  bramblet::PrepareProcess();
  bramblet::EndHeadlessRun(*bramblet::RunHeadless(argc, argv));
}
