// SPDX-License-Identifier: MIT
#include "platform/routing/ServiceChooser.h"

#include "platform/FileSystem.h"
#include "platform/routing/RoutingFileSystem.h"

namespace bramblet {

void InstallServiceChooser() {
  static RoutingFileSystem chooser;
  InstallFileSystemService(&chooser);
}

}  // namespace bramblet
