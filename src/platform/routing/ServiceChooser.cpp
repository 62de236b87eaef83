// SPDX-License-Identifier: MIT
#include "platform/routing/ServiceChooser.h"

#include "platform/FileSystem.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/remote/AdminCommand.h"
#include "platform/routing/RoutingFileSystem.h"

namespace bramblet {

namespace {
iFileSystem*& ServiceOverride() {
  static iFileSystem* service = nullptr;
  return service;
}
iFileSystem*& InstalledService() {
  static iFileSystem* service = nullptr;
  return service;
}
}  // namespace

iFileSystem& FileSystemService() {
  if (ServiceOverride() != nullptr) return *ServiceOverride();
  if (InstalledService() != nullptr) return *InstalledService();
  static PosixFileSystem service;
  return service;
}

void InstallFileSystemService(iFileSystem* service) { InstalledService() = service; }

void SetFileSystemServiceForTests(iFileSystem* service) { ServiceOverride() = service; }

void InstallServiceChooser(std::string scanner) {
  SetAdminScanner(std::move(scanner));
  static RoutingFileSystem chooser;
  InstallFileSystemService(&chooser);
}

}  // namespace bramblet
