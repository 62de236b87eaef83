// SPDX-License-Identifier: MIT
#include "app/ProgramStart.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/Thread.h"
#include "platform/routing/ServiceChooser.h"

namespace bramblet {
namespace {

constexpr const char* kWindowsProgram = "bramblet-windows";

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
  const auto wanted = static_cast<rlim_t>(std::min(CpusAvailable() + kOthers, kMost));
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return static_cast<int>(wanted);
  }
  return static_cast<int>(std::clamp<rlim_t>(limit.rlim_cur / 8 / kReserved, 1, wanted));
}

// This process's program: /proc/self/exe as the kernel names it (" (deleted)" dropped: a program
// replaced while it runs, as by an upgrade, is found again at its place). Empty when unknown.
std::string OwnProgram() {
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof self - 1) return {};
  std::string program(self, static_cast<std::size_t>(length));
  constexpr std::string_view kDeleted = " (deleted)";
  if (program.ends_with(kDeleted)) program.resize(program.size() - kDeleted.size());
  return program;
}

// The absolute path of `bramblet`, which scans as administrator, from either program: this one
// when it is `bramblet`; from `bramblet-windows`, the `bramblet` beside it (a build tree) or
// where the installed layout puts it. Never looked for along PATH: root would run it.
std::string ScannerProgram() {
  std::string program = OwnProgram();
  const auto slash = program.find_last_of('/');
  if (slash == std::string::npos) return {};
  if (program.substr(slash + 1) != kWindowsProgram) return program;
  const std::string folder = program.substr(0, slash + 1);
  for (const std::string& place :
       {folder + "bramblet", folder + BRAMBLET_SCANNER_FOLDER + "/bramblet"}) {
    char* resolved = ::realpath(place.c_str(), nullptr);
    if (resolved == nullptr) continue;
    std::string found(resolved);
    std::free(resolved);
    if (::access(found.c_str(), X_OK) == 0) return found;
  }
  return {};
}

}  // namespace

// The two settings of the allocator are glibc's: with jemalloc linked (app/Allocator.cpp) they
// change nothing.
void PrepareProcess() {
  ::mallopt(M_ARENA_MAX, MallocHeaps());
  // A heap grows by what is asked and this much more, rather than 128 KiB more: with a heap per
  // CPU the pads alone would come to megabytes of a scan's peak.
  ::mallopt(M_TOP_PAD, 16 << 10);
  // Paths may name exports of scans made elsewhere, and folders scanned as administrator, as
  // well as folders.
  InstallServiceChooser(ScannerProgram());
}

void EndHeadlessRun(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

int StartWindowsProgram(char** argv) {
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof self - 1) {
    std::fprintf(stderr, "bramblet: cannot start %s: this program's own location is unknown (%s)\n",
                 kWindowsProgram, length < 0 ? std::strerror(errno) : "too long");
    return 1;
  }
  const std::string program(self, static_cast<std::size_t>(length));
  const std::string folder = program.substr(0, program.find_last_of('/') + 1);
  // Beside this program in a build tree; in the installed layout's folder otherwise.
  const std::string places[] = {folder + kWindowsProgram,
                                folder + BRAMBLET_WINDOWS_FOLDER + "/" + kWindowsProgram};
  int error = ENOENT;
  for (const std::string& place : places) {
    ::execv(place.c_str(), argv);
    // A program that is there but cannot be run says more than one that is missing.
    if (errno != ENOENT || error == ENOENT) error = errno;
  }
  std::fprintf(stderr, "bramblet: cannot start %s (looked for it in %s and %s): %s\n",
               kWindowsProgram, folder.c_str(), (folder + BRAMBLET_WINDOWS_FOLDER).c_str(),
               std::strerror(error));
  return 1;
}

}  // namespace bramblet
