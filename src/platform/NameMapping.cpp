// SPDX-License-Identifier: MIT
#include "platform/NameMapping.h"

namespace bramblet {
namespace {

constexpr std::string_view kPrivateBackslash = "\xEF\x81\x9C";  // U+F05C
constexpr std::string_view kPrivateSpace = "\xEF\x80\xA0";      // U+F020

}  // namespace

std::string SystemNameFromNative(std::string_view nativeName) {
  if (!NeedsMapping(nativeName)) return std::string(nativeName);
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

bool NeedsMapping(std::string_view nativeName) {
  return nativeName.find('\\') != std::string_view::npos ||
         (!nativeName.empty() && nativeName.back() == ' ');
}

std::string ChildPath(std::string_view folderPath, std::string_view systemName) {
  std::string path(folderPath);
  path.reserve(folderPath.size() + 1 + systemName.size());
  if (path != "\\") path += '\\';
  path += systemName;
  return path;
}

}  // namespace bramblet
