// SPDX-License-Identifier: MIT
// The mapping between native names and paths and the system's text (see PosixFileSystem.h for
// the rules): names one by one, paths as lexical names below "/" or a share, and where such a
// path lies on this machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bramblet {

// A native name as the system's text, and back.
[[nodiscard]] std::string SystemNameFromNative(std::string_view nativeName);
[[nodiscard]] std::string NativeNameFromSystem(std::string_view systemName);

// Where a path in the system's text lies here: its native path, and the path as the service
// reports it (absolute, normalised). None for a path that names nothing here (a drive letter,
// a share that is not mounted, a NUL byte).
struct NativeLocation {
  std::string native;
  std::string reported;
};
[[nodiscard]] std::optional<NativeLocation> LocateSystemPath(std::string_view path);

namespace posix {

// Whether a native name shows differently as the system's text: it holds a "\" or ends in a
// space.
[[nodiscard]] bool NeedsMapping(std::string_view nativeName);

// The path of `systemName` in the folder `folderPath`.
[[nodiscard]] std::string ChildPath(std::string_view folderPath, std::string_view systemName);
// ChildPath of a native name, written over `path` (whose storage is reused).
void SetChildPath(std::string& path, std::string_view folderPath, std::string_view nativeName);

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
