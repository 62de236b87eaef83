// SPDX-License-Identifier: MIT
// Bramblet's start: a headless mode when the first argument names one, otherwise the windows.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/Headless.h"
#include "app/Start.h"
#include "platform/ServiceChooser.h"

namespace {

// Every thread that allocates would get a heap of its own, and each keeps the most it ever held:
// with a read-ahead thread per CPU that costs megabytes. Eight heaps serve as fast. Each heap
// beside the first reserves 64 MiB of address space ahead of use: under a limit of address space
// (ulimit -v) only as many as fit in an eighth of it, so that the reservations never crowd out
// what the scan itself needs.
int MallocHeaps() {
  constexpr int kMost = 8;
  constexpr rlim_t kReserved = rlim_t{64} << 20;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMost;
  return static_cast<int>(std::clamp<rlim_t>(limit.rlim_cur / 8 / kReserved, 1, kMost));
}

}  // namespace

int main(int argc, char** argv) {
  ::mallopt(M_ARENA_MAX, MallocHeaps());
  // Paths may name exports of scans made elsewhere as well as folders.
  bramblet::InstallServiceChooser();
  if (const auto status = bramblet::RunHeadless(argc, argv)) {
    // The scanned tree is of no further use: end without releasing it folder by folder.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(*status);
  }
  return bramblet::RunWindows(argc, argv);
}
