// SPDX-License-Identifier: MIT
// A chain of folders one inside the other as an export, and its walk as a scan makes it, for
// the tests that count what each level of a deep chain costs.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"

namespace bramblet::test {

// An export of `depth` folders, each the only sub-folder of the one above ("d" below the root),
// and one file of 1 byte at the bottom.
[[nodiscard]] inline std::string ChainExport(std::size_t depth) {
  std::string text = "[1,2,{},\n[{\"name\":\"/chain\"},";
  for (std::size_t i = 1; i < depth; ++i) text += "[{\"name\":\"d\"},";
  text += "{\"name\":\"f\",\"asize\":1}";
  text.append(depth, ']');
  text += "]\n";
  return text;
}

// Walks down from `root` as the scan does: each sub-folder asked for (FolderExists, GetFolder)
// as its folder handed it out, while its folder stays open. The levels reached below the root.
[[nodiscard]] inline std::size_t WalkDown(iFileSystem& service, std::string_view root) {
  std::vector<std::unique_ptr<iFolder>> open;
  if (service.FolderExists(root)) open.push_back(service.GetFolder(root));
  std::string_view sub;
  while (!open.empty() && open.back() && open.back()->NextSubFolder(sub)) {
    if (!service.FolderExists(sub)) break;
    open.push_back(service.GetFolder(sub));
  }
  const std::size_t levels = open.empty() ? 0 : open.size() - 1;
  while (!open.empty()) open.pop_back();
  return levels;
}

}  // namespace bramblet::test
