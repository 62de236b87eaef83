// SPDX-License-Identifier: MIT
// Text helpers shared by every layer. The system's text is UTF-8 in std::string; a "character"
// is one Unicode character of it, and a byte that is not part of valid UTF-8 counts as one
// character of its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bramblet {

// Removes leading and trailing space characters (U+0020 only; tabs and newlines stay).
[[nodiscard]] std::string_view TrimSpaces(std::string_view text);

// Every "/" replaced by "\".
[[nodiscard]] std::string SlashesToBackslashes(std::string_view text);
void SlashesToBackslashesInPlace(std::string& text);
// Whether `text` with "/" turned into "\" equals `slashed` (which has no "/"), without a copy.
[[nodiscard]] bool SameAfterSlashes(std::string_view text, std::string_view slashed);
// Whether the path `path` is `folder` or lies below it (both in the system's text, "\" between
// names, `folder` without a final "\").
[[nodiscard]] bool IsAtOrBelow(std::string_view path, std::string_view folder);

// Splits at every ";", keeping empty pieces: n separators give n + 1 pieces.
[[nodiscard]] std::vector<std::string_view> SplitList(std::string_view text);

// Length in bytes of the character that starts at byte `pos` (1 for an invalid byte).
[[nodiscard]] std::size_t CharLengthAt(std::string_view text, std::size_t pos);

// Byte offset where the last character of a non-empty text starts.
[[nodiscard]] std::size_t LastCharStart(std::string_view text);

// Number of characters in the text.
[[nodiscard]] std::size_t CharCount(std::string_view text);

// True when the text is valid UTF-8 throughout.
[[nodiscard]] bool IsValidUtf8(std::string_view text);

// ASCII-only case-insensitive equality (A-Z folded to a-z).
[[nodiscard]] bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace bramblet
