// SPDX-License-Identifier: MIT
#include "platform/posix/NativePaths.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/NameMapping.h"
#include "platform/Text.h"
#include "platform/posix/Mounts.h"

namespace bramblet {
namespace {

// Turns a path in the system's text into a list of native names below "/" or a share, and builds
// both the native path and the reported path from that list. Parsing settles ".", ".." and empty
// names by text alone, without asking the disk whether the names exist. Only the working folder,
// for relative input, and the mount lookup, for a share, depend on the machine's state. A ".." at
// the top is dropped, and as the share is held apart from the names, no path climbs out of it.
void AppendName(posix::LexicalPath& path, std::string_view systemName) {
  if (systemName.empty() || systemName == ".") return;
  if (systemName == "..") {
    if (!path.names.empty()) path.names.pop_back();
    return;
  }
  path.names.push_back(NativeNameFromSystem(systemName));
}

// Doubled and trailing separators yield empty names, which AppendName drops: "a\\b\" gives a, b.
void AppendNames(posix::LexicalPath& path, std::string_view text, char separator) {
  while (!text.empty()) {
    const auto end = text.find(separator);
    AppendName(path, text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::optional<NativeLocation> LocateSystemPath(std::string_view path) {
  const auto lexical = posix::ParseSystemPath(path);
  if (!lexical) return std::nullopt;
  auto native = posix::NativePath(*lexical);
  if (!native) return std::nullopt;
  return NativeLocation{std::move(*native), posix::SystemText(*lexical)};
}

namespace posix {

std::optional<LexicalPath> ParseSystemPath(std::string_view input) {
  const std::string text = SlashesToBackslashes(input);
  // Past this check `text` has at least one character, which the rest[0] test below relies on. A
  // NUL would cut the native path short once it is passed on as a C string.
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  std::string_view rest = text;
  LexicalPath path;
  const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // Tested before the single leading backslash, which would also match. "\\srv\docs\a" gives
  // server "srv", share "docs" and the rest "a"; "\\srv" alone is refused.
  if (rest.starts_with("\\\\")) {
    rest.remove_prefix(2);
    const auto serverEnd = rest.find('\\');
    if (serverEnd == std::string_view::npos) return std::nullopt;
    path.share = true;
    path.server = rest.substr(0, serverEnd);
    rest.remove_prefix(serverEnd + 1);
    const auto shareEnd = rest.find('\\');
    path.shareName = rest.substr(0, shareEnd);
    rest = shareEnd == std::string_view::npos ? std::string_view() : rest.substr(shareEnd + 1);
    if (path.server.empty() || path.shareName.empty()) return std::nullopt;
  } else if (rest.size() >= 2 && isLetter(rest[0]) && rest[1] == ':') {
    return std::nullopt;  // a drive letter names no folder here
  } else if (rest[0] != '\\') {
    // With a null buffer getcwd allocates one of the needed size, which is freed below once the
    // names are copied out of it.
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
  // For relative input these names go on top of the working folder's: in /home/u, "..\a" drops u
  // and leaves home, a.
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
  // Only the root without names gets here empty; a share without names stays "\\server\share",
  // with no trailing backslash.
  if (text.empty()) text = "\\";
  return text;
}

std::optional<std::string> NativePath(const LexicalPath& path) {
  std::string native;
  if (path.share) {
    auto mount = FindShareMount(path.server, path.shareName);
    if (!mount) return std::nullopt;
    native = std::move(*mount);
    // Each name brings its own slash, so one at the end of the mount point would be doubled. A
    // share mounted at "/" becomes empty here and is restored below if no names follow.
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
