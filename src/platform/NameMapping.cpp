// SPDX-License-Identifier: MIT
#include "platform/NameMapping.h"

namespace bramblet {
namespace {

// Translates file names between their native bytes and the system's text by replacing or escaping
// a few characters, and joins names to folder paths. Writing goes through SystemNameFromNative and
// reading through NativeCharacterAt, which NativeNameFromSystem calls at each position; both
// recognise the private characters with PrivateAt, so the two directions agree on what is special.
constexpr std::string_view kPrivateBackslash = "\xEF\x81\x9C";  // U+F05C: a native "\"
constexpr std::string_view kPrivateSpace = "\xEF\x80\xA0";      // U+F020: a name's final space
constexpr std::string_view kPrivateEscape = "\xEF\x80\x9B";     // U+F01B: the next one is itself
constexpr char kPrivateLead = '\xEF';  // the first byte of each of the three

// The private character beginning at `pos`, if any.
std::string_view PrivateAt(std::string_view text, std::size_t pos) {
  // `pos` must lie inside the text. The view returned refers to the constants above and not to
  // `text`, so it outlives the caller's string.
  if (text[pos] != kPrivateLead) return {};
  const std::string_view rest = text.substr(pos);
  for (const std::string_view character : {kPrivateBackslash, kPrivateSpace, kPrivateEscape}) {
    if (rest.starts_with(character)) return character;
  }
  return {};
}

}  // namespace

std::string SystemNameFromNative(std::string_view nativeName) {
  if (!NeedsMapping(nativeName)) return std::string(nativeName);
  // An empty name has already been returned, so back() has a byte to read. Only the last space is
  // replaced: "a  " keeps its first space and ends in U+F020.
  const bool trailingSpace = nativeName.back() == ' ';
  if (trailingSpace) nativeName.remove_suffix(1);
  std::string name;
  name.reserve(nativeName.size() + 8);
  for (std::size_t pos = 0; pos < nativeName.size();) {
    if (nativeName[pos] == '\\') {
      name += kPrivateBackslash;
      ++pos;
    } else if (const std::string_view character = PrivateAt(nativeName, pos); !character.empty()) {
      name += kPrivateEscape;
      name += character;
      pos += character.size();
    } else {
      name += nativeName[pos++];
    }
  }
  if (trailingSpace) name += kPrivateSpace;
  return name;
}

std::string NativeNameFromSystem(std::string_view systemName) {
  std::string name;
  name.reserve(systemName.size());
  for (std::size_t pos = 0; pos < systemName.size();) {
    // Going left to right lets an escape claim the character after it. U+F01B U+F01B U+F05C is
    // therefore a literal U+F01B followed by a "\".
    if (const auto character = NativeCharacterAt(systemName, pos)) {
      name += character->native;
      pos += character->bytes;
    } else {
      name += systemName[pos++];
    }
  }
  return name;
}

std::optional<NativeCharacter> NativeCharacterAt(std::string_view systemText, std::size_t pos) {
  const std::string_view character = PrivateAt(systemText, pos);
  if (character == kPrivateBackslash) return NativeCharacter{"\\", character.size()};
  if (character == kPrivateSpace) return NativeCharacter{" ", character.size()};
  if (character == kPrivateEscape) {
    const std::size_t next = pos + character.size();
    // An escape with nothing private after it is no mapping, so the caller copies it unchanged.
    if (next >= systemText.size()) return std::nullopt;
    const std::string_view escaped = PrivateAt(systemText, next);
    if (escaped.empty()) return std::nullopt;
    return NativeCharacter{escaped, character.size() + escaped.size()};
  }
  return std::nullopt;
}

bool NeedsMapping(std::string_view nativeName) {
  return nativeName.find('\\') != std::string_view::npos ||
         (!nativeName.empty() && nativeName.back() == ' ') || HoldsPrivateCharacters(nativeName);
}

bool HoldsPrivateCharacters(std::string_view systemText) {
  for (std::size_t pos = systemText.find(kPrivateLead); pos != std::string_view::npos;
       pos = systemText.find(kPrivateLead, pos + 1)) {
    // The lead byte alone proves nothing, as it begins every character from U+F000 to U+FFFF.
    if (!PrivateAt(systemText, pos).empty()) return true;
  }
  return false;
}

std::string ChildPath(std::string_view folderPath, std::string_view systemName) {
  std::string path(folderPath);
  path.reserve(folderPath.size() + 1 + systemName.size());
  // The root already ends in the separator: "\" and "a" give "\a", while "\x" and "a" give "\x\a".
  if (path != "\\") path += '\\';
  path += systemName;
  return path;
}

}  // namespace bramblet
