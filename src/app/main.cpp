// SPDX-License-Identifier: MIT
// `bramblet`: the modes that draw nothing run here, on Qt Core alone; the windows and the drawing
// modes run in `bramblet-windows`, started in this process's place.
#include <cstdio>
#include <cstdlib>

#include "app/Headless.h"
#include "app/ProgramStart.h"

int main(int argc, char** argv) {
  if (!bramblet::IsModeWithoutDrawing(argc, argv)) return bramblet::StartWindowsProgram(argv);
  bramblet::PrepareProcess();
  const int status = *bramblet::RunHeadless(argc, argv);
  // The scanned tree is of no further use: end without releasing it folder by folder.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
