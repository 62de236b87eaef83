// SPDX-License-Identifier: MIT
// Where an output named on the command line may be written on a machine that others share.
//
// A run pointed at a name in a folder that others can write to (a sticky /tmp, a shared project
// folder, another user's home when running as root) must not be led by what they planted there:
// a symbolic link to a device, to a pipe someone reads, to a root-only file or folder. One rule
// holds for every component of the path and for the output itself: a symbolic link is followed
// only when it belongs to the user or to root and the folder that holds it can be changed by no
// one else (owned by the user or root, writable by neither group nor others; the test OpenSSH
// applies to the folders of its keys). The walk opens each component itself, relative to the
// folder opened before it and without following links, and decides on what it opened (fstat), so
// nothing can be swapped between the check and the write. System links (a merged /usr's /lib) and
// the user's own links in the user's own folders pass; the kernel's links under /proc that lead to
// the process's own descriptors (/dev/stdout, /dev/fd/1) are opened by the kernel, never read as
// text.
//
// What the output may finally be:
// - a name that does not exist yet, named directly (not by a link): a new file;
// - a regular file: replaced whole (AtomicFile); reached through a link, it must be the user's;
// - a device, a pipe or a terminal (/dev/null, /dev/stdout, /dev/pts/3): written in place.
// Anything else is refused: a folder, a socket, a link that leads nowhere or to another's file.
#pragma once

#include <string>

#include "platform/UniqueFd.h"

namespace bramblet {

// How many links one output's path may pass through, as the kernel's own resolution allows.
inline constexpr int kMostLinksFollowed = 40;

// Refusals of that rule, beside errno values (ErrorText names each).
inline constexpr int kForeignLinkError = -1;        // a link someone else could have planted
inline constexpr int kLinkToForeignFileError = -2;  // a trusted link to a file not the user's
inline constexpr int kLinkLeadsNowhereError = -3;   // a link to a name that does not exist
inline constexpr int kNotAnOutputError = -4;        // a socket or the like

struct OutputPlace {
  enum Kind { kRefused, kNewFile, kRegularFile, kInPlace } kind = kRefused;
  UniqueFd folder;   // kNewFile, kRegularFile: the folder that holds `name` (an O_PATH descriptor)
  std::string name;  // the output's name in that folder
  UniqueFd open;     // kInPlace: the device, pipe or terminal, open for writing (blocking)
  int error = 0;     // kRefused: an errno value or one of the refusals above
  std::string link;  // kRefused by a link: that link's path as the walk met it
};

[[nodiscard]] OutputPlace FindOutputPlace(const std::string& path);

}  // namespace bramblet
