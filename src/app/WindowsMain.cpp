// SPDX-License-Identifier: MIT
// `bramblet-windows`, the whole program: a headless mode when the first argument names one,
// otherwise the windows. `bramblet` starts it for the windows and the drawing modes.
#include <sys/prctl.h>

#include <cstring>
#include <optional>

#include "app/Headless.h"
#include "app/ProgramStart.h"
#include "app/Start.h"

int main(int argc, char** argv) {
  // The process keeps the name it was started by (bramblet, as argv[0] says) in ps, top and
  // pkill, as it had before bramblet handed it over.
  if (argc > 0 && argv[0] != nullptr) {
    const char* slash = std::strrchr(argv[0], '/');
    const char* name = slash != nullptr ? slash + 1 : argv[0];
    if (*name != '\0') ::prctl(PR_SET_NAME, name);
  }
  bramblet::PrepareProcess();
  std::optional<int> status = bramblet::RunHeadless(argc, argv);
  if (!status) status = bramblet::RunHeadlessDrawing(argc, argv);
  if (status) bramblet::EndHeadlessRun(*status);
  return bramblet::RunWindows(argc, argv);
}
