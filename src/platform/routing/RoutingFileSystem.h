// SPDX-License-Identifier: MIT
// The chooser: the process-wide file-system service the program installs (ServiceChooser.h),
// which sends each path to the POSIX service or to the export that holds it.
//
// A path opens an export when it names a regular file (links followed) whose content begins,
// after white space, with "[", a version number ("1" for every export this reader reads), ","
// (white space between), or with a zstd frame whose content begins so; a path below such a file
// names a folder inside the export. Any other file is no folder, as before. An export that begins
// so but cannot be read gives no folder, and WhyNotFound says "Cannot read export NAME at byte N:
// ..." for it.
//
// CephFS folders (cephfs/CephFileSystem.h) are read from the cluster's totals when the model
// asks for a totals folder (GetTotalsFolder); every other question about them is the POSIX
// service's, so a walk of them is as any other.
//
// Remote text ("ssh://host/path", or "ssh:\\host\path" as the system's text has it) goes to the
// remote service (remote/RemoteFileSystem.h) alone: no local folder is named so.
//
// Live paths cost nothing extra: the POSIX service is asked first, and the file system is
// looked at for an export only when it finds no folder. Paths within an export already read go
// straight to the export service. A walk asks here for its root alone: the folders below it open
// through their parents (iFolder::OpenSubFolder) in the service that opened the root.
#pragma once

#include <string>
#include <string_view>

#include "platform/FileSystem.h"
#include "platform/cephfs/CephFileSystem.h"
#include "platform/exports/ExportFileSystem.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/remote/RemoteFileSystem.h"

namespace bramblet {

class RoutingFileSystem final : public iFileSystem {
 public:
  RoutingFileSystem() = default;

  [[nodiscard]] bool FolderExists(std::string_view path) override;
  [[nodiscard]] std::unique_ptr<iFolder> GetFolder(std::string_view path) override;
  [[nodiscard]] std::optional<DriveSpace> GetDrive(std::string_view path) override;
  // Addresses as they are; a local path (an export's too) as the POSIX service makes it.
  [[nodiscard]] std::string AbsolutePath(std::string_view path) override;
  [[nodiscard]] std::string WhyNotFound(std::string_view path) override;
  [[nodiscard]] std::string WhyNotOpened(std::string_view path) override;
  [[nodiscard]] std::unique_ptr<iTotalsFolder> GetTotalsFolder(std::string_view path) override;
  void Prefetch(std::string_view path) override;
  void StopFetches() override;

 private:
  // The path, normalised, when it lies in an export held here, without asking the POSIX
  // service; `missing` when it lies in one but names no folder of it.
  [[nodiscard]] std::optional<std::string> HeldPath(std::string_view path, bool& missing);
  // The same after the POSIX service found no folder: reads the export the path lies in, if any.
  [[nodiscard]] std::optional<std::string> OpenedPath(std::string_view path);

  PosixFileSystem posix_;
  ExportFileSystem exports_;
  RemoteFileSystem remote_;
  CephFileSystem ceph_;
  std::string failedPath_;
  std::string failure_;
};

}  // namespace bramblet
