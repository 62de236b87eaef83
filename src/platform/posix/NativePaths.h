// SPDX-License-Identifier: MIT
// Paths in the system's text as the POSIX service reads them (see PosixFileSystem.h for the
// rules): lexical names below "/" or a share, and where such a path lies on this machine. The
// names one by one are mapped as every service maps them (platform/NameMapping.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bramblet {

// Where a path in the system's text lies here: its native path, and the path as the service
// reports it (absolute, normalised). None for a path that names nothing here (a drive letter,
// a share that is not mounted, a NUL byte).
struct NativeLocation {
  std::string native;
  std::string reported;
};
[[nodiscard]] std::optional<NativeLocation> LocateSystemPath(std::string_view path);

namespace posix {

// A path after lexical normalisation: the share (if any) and the native names below the root.
struct LexicalPath {
  bool share = false;
  std::string server;     // system text, as given
  std::string shareName;  // system text, as given
  std::vector<std::string> names;
};

// The path in the system's text, relative ones taken from the working folder; none for a path
// that names nothing here by its text alone (empty, a drive letter, a NUL byte, a share without
// a name).
[[nodiscard]] std::optional<LexicalPath> ParseSystemPath(std::string_view input);
// The path as the service reports it.
[[nodiscard]] std::string SystemText(const LexicalPath& path);
// The native path; none for a share that is not mounted.
[[nodiscard]] std::optional<std::string> NativePath(const LexicalPath& path);

}  // namespace posix
}  // namespace bramblet
