// SPDX-License-Identifier: MIT
#include "platform/OutputPath.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <deque>
#include <string_view>

namespace bramblet {
namespace {

constexpr int kStepFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
constexpr int kOutputFlags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;

bool NoOneElseCanChange(const struct stat& folder, uid_t me) {
  return (folder.st_uid == me || folder.st_uid == 0) && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool OnProc(int fd) {
  struct statfs info {};
  return ::fstatfs(fd, &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

// Puts the components of `text` in front of those still to walk; "" and "." say nothing.
void PushComponents(std::string_view text, std::deque<std::string>& rest) {
  std::deque<std::string> front;
  while (!text.empty()) {
    const std::size_t slash = text.find('/');
    const std::string_view name = text.substr(0, slash);
    if (!name.empty() && name != ".") front.emplace_back(name);
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  rest.insert(rest.begin(), front.begin(), front.end());
}

std::string Joined(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

OutputPlace Refused(int error, std::string link = {}) {
  OutputPlace place;
  place.error = error;
  place.link = std::move(link);
  return place;
}

OutputPlace InPlace(UniqueFd fd, bool reopened = true);

// /proc/self/fd/N (/dev/stdout, /dev/fd/N) names a descriptor this process already holds: that
// very descriptor is written, as a shell's `>&N` would, with its offset and its append mode, and
// without the permission to open its pipe or file anew, which a process that changed its user
// may lack. None when `folder` is not the process's own descriptor folder.
UniqueFd OwnDescriptor(int folder, const std::string& name) {
  struct stat here {
  }, own{};
  if (::fstat(folder, &here) != 0 || ::stat("/proc/self/fd", &own) != 0 ||
      here.st_dev != own.st_dev || here.st_ino != own.st_ino) {
    return UniqueFd();
  }
  int number = -1;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
  if (error != std::errc() || end != name.data() + name.size() || number < 0) return UniqueFd();
  return UniqueFd(::fcntl(number, F_DUPFD_CLOEXEC, 0));
}

// The device, pipe or terminal behind `fd`. One opened anew is made blocking again (O_NONBLOCK
// only kept a pipe without a reader from hanging the open), and a regular file met that way (a
// descriptor's file that /proc opened anew) is written at its end, as it stands. A descriptor the
// process holds is written as it is, whatever it is: the user handed it over.
OutputPlace InPlace(UniqueFd fd, bool reopened) {
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) return Refused(errno);
  if (S_ISDIR(info.st_mode)) return Refused(EISDIR);
  if (reopened) {
    if (S_ISSOCK(info.st_mode)) return Refused(kNotAnOutputError);
    int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags >= 0) {
      flags &= ~O_NONBLOCK;
      if (S_ISREG(info.st_mode)) flags |= O_APPEND;
      ::fcntl(fd.Get(), F_SETFL, flags);
    }
  }
  OutputPlace place;
  place.kind = OutputPlace::kInPlace;
  place.open = std::move(fd);
  return place;
}

}  // namespace

OutputPlace FindOutputPlace(const std::string& path) {
  if (path.empty()) return Refused(ENOENT);
  const uid_t me = ::geteuid();
  const bool absolute = path.front() == '/';
  UniqueFd folder(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return Refused(errno);
  std::string shown = absolute ? "/" : "";
  std::deque<std::string> rest;
  PushComponents(path, rest);
  if (rest.empty() || path.back() == '/') return Refused(EISDIR);
  int links = 0;
  std::string finalLink;  // the link that named the output, when one did

  while (!rest.empty()) {
    const std::string name = std::move(rest.front());
    rest.pop_front();
    const bool last = rest.empty();
    if (name == "..") {
      UniqueFd parent(::openat(folder.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!parent) return Refused(errno);
      folder = std::move(parent);
      shown = Joined(shown, "..");
      if (last) return Refused(EISDIR);
      continue;
    }
    const std::string itemShown = Joined(shown, name);
    UniqueFd item(::openat(folder.Get(), name.c_str(), kStepFlags));
    if (!item) {
      if (errno != ENOENT || !last) return Refused(errno);
      if (!finalLink.empty()) return Refused(kLinkLeadsNowhereError, finalLink);
      OutputPlace place;
      place.kind = OutputPlace::kNewFile;
      place.folder = std::move(folder);
      place.name = name;
      return place;
    }
    struct stat st {};
    if (::fstat(item.Get(), &st) != 0) return Refused(errno);

    if (S_ISLNK(st.st_mode)) {
      struct stat holder {};
      if (::fstat(folder.Get(), &holder) != 0) return Refused(errno);
      if ((st.st_uid != me && st.st_uid != 0) || !NoOneElseCanChange(holder, me)) {
        return Refused(kForeignLinkError, itemShown);
      }
      if (++links > kMostLinksFollowed) return Refused(ELOOP);
      if (last && finalLink.empty()) finalLink = itemShown;
      if (OnProc(folder.Get())) {
        // /proc/self, /proc/PID/fd/N: what they lead to is the kernel's to open.
        if (last) {
          if (UniqueFd own = OwnDescriptor(folder.Get(), name))
            return InPlace(std::move(own), false);
          UniqueFd out(::openat(folder.Get(), name.c_str(), kOutputFlags));
          if (!out) return Refused(errno);
          return InPlace(std::move(out));
        }
        UniqueFd next(::openat(folder.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!next) return Refused(errno);
        folder = std::move(next);
        shown = itemShown;
        continue;
      }
      // The text of the very link that was checked, read through its own descriptor.
      std::string target(4096, '\0');
      const ssize_t length = ::readlinkat(item.Get(), "", target.data(), target.size());
      if (length < 0) return Refused(errno);
      if (length == 0 || static_cast<std::size_t>(length) >= target.size()) {
        return Refused(ENAMETOOLONG);
      }
      target.resize(static_cast<std::size_t>(length));
      if (target.front() == '/') {
        UniqueFd top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!top) return Refused(errno);
        folder = std::move(top);
        shown.assign(1, '/');  // (GCC 12 warns wrongly of overlap on = "/")
      }
      const std::size_t before = rest.size();
      PushComponents(target, rest);
      if (rest.size() == before) {
        // A link to its own folder ("." or "/"): the output would be a folder.
        if (last) return Refused(EISDIR);
      }
      continue;
    }

    if (!last) {
      if (!S_ISDIR(st.st_mode)) return Refused(ENOTDIR);
      folder = std::move(item);
      shown = itemShown;
      continue;
    }
    if (S_ISDIR(st.st_mode)) return Refused(EISDIR);
    if (S_ISREG(st.st_mode)) {
      if (!finalLink.empty() && st.st_uid != me) {
        return Refused(kLinkToForeignFileError, finalLink);
      }
      OutputPlace place;
      place.kind = OutputPlace::kRegularFile;
      place.folder = std::move(folder);
      place.name = name;
      return place;
    }
    if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) {
      return Refused(kNotAnOutputError);
    }
    // Opened by name once more, now for writing and still without following a link; what was
    // opened must be what was checked.
    UniqueFd out(::openat(folder.Get(), name.c_str(), kOutputFlags | O_NOFOLLOW));
    if (!out) return Refused(errno);
    struct stat opened {};
    if (::fstat(out.Get(), &opened) != 0) return Refused(errno);
    if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) return Refused(EAGAIN);
    return InPlace(std::move(out));
  }
  return Refused(EISDIR);  // every component was ".."
}

}  // namespace bramblet
