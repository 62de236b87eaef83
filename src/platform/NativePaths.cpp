// SPDX-License-Identifier: MIT
#include "platform/NativePaths.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/Mounts.h"
#include "platform/Text.h"

namespace bramblet {
namespace {

// Converts between native paths and the system's text, where "\" separates names. A "\" inside a
// native name, or a space at its end, is therefore written as a private-use character.
// LocateSystemPath parses the text into a LexicalPath and builds both the native path and the
// reported text from it. The names in a LexicalPath are native ones: AppendName maps them on the
// way in and SystemText maps them back on the way out.
constexpr std::string_view kPrivateBackslash = "\xEF\x81\x9C";  // U+F05C
constexpr std::string_view kPrivateSpace = "\xEF\x80\xA0";      // U+F020

// Works on the text alone and never looks at links on disk. A ".." with no name left to remove is
// dropped, so a path cannot climb above the root or its share.
void AppendName(posix::LexicalPath& path, std::string_view systemName) {
  if (systemName.empty() || systemName == ".") return;
  if (systemName == "..") {
    if (!path.names.empty()) path.names.pop_back();
    return;
  }
  path.names.push_back(NativeNameFromSystem(systemName));
}

// Doubled or closing separators give empty pieces, which AppendName drops: "a\\b\" adds just "a"
// and "b".
void AppendNames(posix::LexicalPath& path, std::string_view text, char separator) {
  while (!text.empty()) {
    const auto end = text.find(separator);
    AppendName(path, text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::string SystemNameFromNative(std::string_view nativeName) {
  if (!posix::NeedsMapping(nativeName)) return std::string(nativeName);
  // NeedsMapping has returned true, so the name is not empty and back() is valid. Only the last
  // space is mapped: of two closing spaces the first stays a plain one.
  const bool trailingSpace = nativeName.back() == ' ';
  if (trailingSpace) nativeName.remove_suffix(1);
  std::string name;
  name.reserve(nativeName.size() + 8);
  for (const char c : nativeName) {
    if (c == '\\') {
      name += kPrivateBackslash;
    } else {
      name += c;
    }
  }
  if (trailingSpace) name += kPrivateSpace;
  return name;
}

// Maps both private-use characters back wherever they stand, the space one not just at the end.
std::string NativeNameFromSystem(std::string_view systemName) {
  std::string name;
  name.reserve(systemName.size());
  for (std::size_t pos = 0; pos < systemName.size();) {
    const auto rest = systemName.substr(pos);
    if (rest.starts_with(kPrivateBackslash)) {
      name += '\\';
      pos += kPrivateBackslash.size();
    } else if (rest.starts_with(kPrivateSpace)) {
      name += ' ';
      pos += kPrivateSpace.size();
    } else {
      name += systemName[pos++];
    }
  }
  return name;
}

std::optional<NativeLocation> LocateSystemPath(std::string_view path) {
  const auto lexical = posix::ParseSystemPath(path);
  if (!lexical) return std::nullopt;
  auto native = posix::NativePath(*lexical);
  if (!native) return std::nullopt;
  return NativeLocation{std::move(*native), posix::SystemText(*lexical)};
}

namespace posix {

bool NeedsMapping(std::string_view nativeName) {
  return nativeName.find('\\') != std::string_view::npos ||
         (!nativeName.empty() && nativeName.back() == ' ');
}

std::string ChildPath(std::string_view folderPath, std::string_view systemName) {
  std::string path(folderPath);
  path.reserve(folderPath.size() + 1 + systemName.size());
  // The root already ends in its separator. A second one would give "\\docs", which
  // ParseSystemPath reads as the start of a share.
  if (path != "\\") path += '\\';
  path += systemName;
  return path;
}

// `nativeName` must not point into `path`, which is overwritten before the name is appended.
void SetChildPath(std::string& path, std::string_view folderPath, std::string_view nativeName) {
  path.assign(folderPath);
  if (folderPath != "\\") path += '\\';
  if (NeedsMapping(nativeName)) {
    path += SystemNameFromNative(nativeName);
  } else {
    path += nativeName;
  }
}

std::optional<LexicalPath> ParseSystemPath(std::string_view input) {
  const std::string text = SlashesToBackslashes(input);
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  std::string_view rest = text;
  LexicalPath path;
  const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (rest.starts_with("\\\\")) {
    rest.remove_prefix(2);
    const auto serverEnd = rest.find('\\');
    if (serverEnd == std::string_view::npos) return std::nullopt;
    path.share = true;
    path.server = rest.substr(0, serverEnd);
    rest.remove_prefix(serverEnd + 1);
    const auto shareEnd = rest.find('\\');
    path.shareName = rest.substr(0, shareEnd);
    // For "\\srv\docs\a" the rest is now "a"; for "\\srv\docs" it is empty and the path is the
    // share itself.
    rest = shareEnd == std::string_view::npos ? std::string_view() : rest.substr(shareEnd + 1);
    if (path.server.empty() || path.shareName.empty()) return std::nullopt;
  } else if (rest.size() >= 2 && isLetter(rest[0]) && rest[1] == ':') {
    return std::nullopt;  // a drive letter names no folder here
  } else if (rest[0] != '\\') {
    // With a null buffer and size 0, glibc allocates as much as the path needs, so it must be
    // released with free().
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return std::nullopt;
    // The working folder is native text: its names are taken as they are.
    std::string_view native(cwd);
    while (!native.empty()) {
      const auto end = native.find('/');
      const auto name = native.substr(0, end);
      if (!name.empty()) path.names.emplace_back(name);
      if (end == std::string_view::npos) break;
      native.remove_prefix(end + 1);
    }
    std::free(cwd);
  }
  // The working folder's names are already in place, so a relative ".." can remove them: "..\x" in
  // /home/u gives "home" and "x".
  AppendNames(path, rest, '\\');
  return path;
}

std::string SystemText(const LexicalPath& path) {
  std::string text;
  if (path.share) text = "\\\\" + path.server + "\\" + path.shareName;
  for (const auto& name : path.names) {
    text += '\\';
    text += SystemNameFromNative(name);
  }
  if (text.empty()) text = "\\";
  return text;
}

std::optional<std::string> NativePath(const LexicalPath& path) {
  std::string native;
  if (path.share) {
    auto mount = FindShareMount(path.server, path.shareName);
    if (!mount) return std::nullopt;
    native = std::move(*mount);
    // Each name below brings its own slash. A mount at "/" becomes empty here and is restored at
    // the end if no names follow.
    if (!native.empty() && native.back() == '/') native.pop_back();
  }
  for (const auto& name : path.names) {
    native += '/';
    native += name;
  }
  if (native.empty()) native = "/";
  return native;
}

}  // namespace posix
}  // namespace bramblet
