// SPDX-License-Identifier: MIT
// The file-system service on POSIX (Linux): folders are opened relative to their open parent
// folder, each folder is read once into a compact listing, and the system's "\" paths are
// translated to native paths at this boundary only.
//
// Path translation (system text -> native):
//   - "/" is first turned into "\"; "\" separates names; "\" alone is the root "/";
//   - inside a name U+F05C stands for a native "\" and U+F020 for a native space (a native name
//     ending in a space shows it as U+F020, so trimming a path never cuts it), and U+F01B before
//     either for the character itself (NameMapping.h);
//   - "\\server\share\..." names the local mount point of that share (mount table, GVFS);
//   - "C:..." (a drive letter) names nothing; a relative path is relative to the working folder;
//   - "." and ".." are resolved lexically, never climbing above "/" or a share root.
// Reported paths (Path(), sub-folders, files, parents) are absolute and normalised.
//
// The wing platform/posix: this service, NativePaths.h (paths in the system's text to native
// paths), Mounts.h (mount table, shares, pseudo file systems) and FolderDescriptors.h (the open
// folders' descriptors). It uses the contracts and helpers of platform/ (the folder listing and
// its reading, the name mapping) and the read-ahead wing (platform/readahead), which it gives
// its check of pseudo file systems; nothing else.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"

namespace bramblet {

// The POSIX service. Folders it hands out may outlive it. User-interface thread only.
class PosixFileSystem final : public iFileSystem {
 public:
  PosixFileSystem();
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  [[nodiscard]] bool FolderExists(std::string_view path) override;
  [[nodiscard]] std::unique_ptr<iFolder> GetFolder(std::string_view path) override;
  [[nodiscard]] std::optional<DriveSpace> GetDrive(std::string_view path) override;
  [[nodiscard]] std::string AbsolutePath(std::string_view path) override;
  [[nodiscard]] std::string WhyNotOpened(std::string_view path) override;

  class Core;  // open folders, descriptors and the pending lookup; shared with the folders

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace bramblet
