// SPDX-License-Identifier: MIT
#include "platform/routing/ServiceChooser.h"

#include <string>
#include <utility>

#include "platform/FileSystem.h"
#include "platform/remote/AdminCommand.h"
#include "platform/routing/RoutingFileSystem.h"

namespace bramblet {

// Installs one function-static chooser by pointer, so it outlives this call; the scanner path is
// set before the service is installed.
void InstallServiceChooser(std::string scanner) {
  SetAdminScanner(std::move(scanner));
  static RoutingFileSystem chooser;
  InstallFileSystemService(&chooser);
}

}  // namespace bramblet
