// SPDX-License-Identifier: MIT
// The mapping between native names and the system's text that every file-system service shares
// (see FileSystem.h): a native "\" shows as U+F05C and a native name's final space as U+F020, so
// that "\" always separates names and trimming a path never cuts a name. Names only: where a path
// lies on this machine is the POSIX service's business (posix/NativePaths.h).
//
// The mapping is one to one, so that every name on disk comes back as it is (opened, exported,
// reported): a native name that itself holds one of the private characters U+F05C, U+F020 or
// U+F01B (the escape, after ASCII's ESC) has U+F01B written before each of them. Only this file
// pair spells these characters; everything else asks it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace bramblet {

// A native name as the system's text, and back.
[[nodiscard]] std::string SystemNameFromNative(std::string_view nativeName);
[[nodiscard]] std::string NativeNameFromSystem(std::string_view systemName);

// Whether a native name shows differently as the system's text: it holds a "\", ends in a space
// or holds one of the private characters.
[[nodiscard]] bool NeedsMapping(std::string_view nativeName);
// Whether the system's text holds a private character, so that a native name in it differs
// from its text (NativeNameFromSystem changes it).
[[nodiscard]] bool HoldsPrivateCharacters(std::string_view systemText);

// What the private character at `pos` of the system's text stands for in the native name: "\",
// a space, or an escaped private character itself; `bytes` of the text it takes. None when no
// private character begins there (an escape followed by anything else is itself).
struct NativeCharacter {
  std::string_view native;
  std::size_t bytes = 0;
};
[[nodiscard]] std::optional<NativeCharacter> NativeCharacterAt(std::string_view systemText,
                                                               std::size_t pos);

// The path of `systemName` in the folder `folderPath` (one "\" between, none extra after the
// root "\").
[[nodiscard]] std::string ChildPath(std::string_view folderPath, std::string_view systemName);

}  // namespace bramblet
