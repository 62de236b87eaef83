// Bramblet's start: a headless mode when the first argument names one, otherwise the windows.
#include <cstdio>
#include <cstdlib>

#include "ui/Headless.h"
#include "ui/Start.h"

int main(int argc, char** argv) {
  if (const auto status = bramblet::RunHeadless(argc, argv)) {
    // The scanned tree is of no further use: end without releasing it folder by folder.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(*status);
  }
  return bramblet::RunWindows(argc, argv);
}
