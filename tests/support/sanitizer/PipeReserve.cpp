// SPDX-License-Identifier: MIT
// A descriptor reserve for the sanitizer build's check of dynamic types, in the tests that run
// the scan with every descriptor in use on purpose. To read an object's type the check writes the
// object's memory to a new pipe; with no descriptor free it would take a sound object for a
// broken one and end the run. This pipe() (the program itself never makes a pipe) makes the one
// it is asked for, and when the limit of descriptors is reached, raises the limit by a few for
// that one call and sets it back: the check's pipe lives only inside the check, and the scan
// meets its limit as before. Tests link it into their program, or put it before the program's
// libraries with LD_PRELOAD.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace {
// Two for the pipe, and a few for whatever another thread opens in the moment it takes.
constexpr rlim_t kSpare = 8;
}  // namespace

extern "C" int pipe(int fds[2]) {
  if (::syscall(SYS_pipe2, fds, 0) == 0) return 0;
  if (errno != EMFILE) return -1;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur + kSpare > limit.rlim_max) {
    errno = EMFILE;
    return -1;
  }
  const rlim_t soft = limit.rlim_cur;
  limit.rlim_cur = soft + kSpare;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    errno = EMFILE;
    return -1;
  }
  const long made = ::syscall(SYS_pipe2, fds, 0);
  const int error = errno;
  limit.rlim_cur = soft;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  errno = error;
  return made == 0 ? 0 : -1;
}
