// SPDX-License-Identifier: MIT
#include "support/RenameWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace bramblet::test {

RenameWatch::RenameWatch(const std::filesystem::path& folder)
    : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  // The closes of the new files in between keep the kernel from merging two renames onto one
  // name into one event.
  if (fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RenameWatch::~RenameWatch() {
  if (fd_ >= 0) ::close(fd_);
}

int RenameWatch::RenamesOnto(std::string_view name) {
  int renames = 0;
  alignas(inotify_event) char events[8192];
  for (;;) {
    const ssize_t got = ::read(fd_, events, sizeof events);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // nothing more queued
    for (const char* p = events; p < events + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      if ((event->mask & IN_MOVED_TO) != 0 && event->len > 0 &&
          std::string_view(event->name) == name)
        ++renames;
      p += sizeof(inotify_event) + event->len;
    }
  }
  return renames;
}

}  // namespace bramblet::test
