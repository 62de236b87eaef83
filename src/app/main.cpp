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
#include "platform/Thread.h"

namespace {

// Every thread that allocates gets a heap of its own while there are fewer heaps than this: one
// for the scan's thread and one for each read-ahead thread (one per CPU), and a few for the
// others. A thread that finds every heap taken shares one, and a read-ahead thread that shares
// the scan's makes the scan wait for its allocations. Each heap beside the first reserves 64 MiB
// of address space ahead of use: under a limit of address space (ulimit -v) only as many as fit
// in an eighth of it, so that the reservations never crowd out what the scan itself needs.
int MallocHeaps() {
  constexpr unsigned kOthers = 4;
  constexpr unsigned kMost = 64;
  constexpr rlim_t kReserved = rlim_t{64} << 20;
  const auto wanted = static_cast<rlim_t>(std::min(bramblet::CpusAvailable() + kOthers, kMost));
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return static_cast<int>(wanted);
  }
  return static_cast<int>(std::clamp<rlim_t>(limit.rlim_cur / 8 / kReserved, 1, wanted));
}

}  // namespace

int main(int argc, char** argv) {
  ::mallopt(M_ARENA_MAX, MallocHeaps());
  // A heap grows by what is asked and this much more, rather than 128 KiB more: with a heap per
  // CPU the pads alone would come to megabytes of a scan's peak.
  ::mallopt(M_TOP_PAD, 16 << 10);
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
