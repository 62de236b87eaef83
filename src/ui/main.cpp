// Bramblet's start: a headless mode when the first argument names one, otherwise the windows.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "ui/Headless.h"
#include "ui/Start.h"

int main(int argc, char** argv) {
  // Every thread that allocates would get a heap of its own, and each keeps the most it ever
  // held: with a read-ahead thread per CPU that costs megabytes. Eight heaps serve as fast.
  ::mallopt(M_ARENA_MAX, 8);
  if (const auto status = bramblet::RunHeadless(argc, argv)) {
    // The scanned tree is of no further use: end without releasing it folder by folder.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(*status);
  }
  return bramblet::RunWindows(argc, argv);
}
