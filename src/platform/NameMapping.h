// SPDX-License-Identifier: MIT
// The mapping between native names and the system's text that every file-system service shares
// (see FileSystem.h): a native "\" shows as U+F05C and a native name's final space as U+F020, so
// that "\" always separates names and trimming a path never cuts a name. Names only: where a path
// lies on this machine is the POSIX service's business (posix/NativePaths.h).
#pragma once

#include <string>
#include <string_view>

namespace bramblet {

// A native name as the system's text, and back.
[[nodiscard]] std::string SystemNameFromNative(std::string_view nativeName);
[[nodiscard]] std::string NativeNameFromSystem(std::string_view systemName);

// Whether a native name shows differently as the system's text: it holds a "\" or ends in a
// space.
[[nodiscard]] bool NeedsMapping(std::string_view nativeName);

// The path of `systemName` in the folder `folderPath` (one "\" between, none extra after the
// root "\").
[[nodiscard]] std::string ChildPath(std::string_view folderPath, std::string_view systemName);

}  // namespace bramblet
