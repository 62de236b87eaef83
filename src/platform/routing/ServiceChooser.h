// SPDX-License-Identifier: MIT
// The service the program installs as the process-wide one (FileSystemService() in
// FileSystem.h): the chooser of RoutingFileSystem.h, which opens exports of scans made elsewhere
// and remote folders beside live folders. A further service is added to that chooser; the
// services themselves never pick the process-wide one.
//
// The wing platform/routing is the composition of the services: it uses the POSIX service
// (platform/posix), the export service (platform/exports), the remote service (platform/remote)
// and the contracts. Only the program's start (app_core) and the tests that scan as the program
// does link it and install the chooser; the layers know the contract alone.
#pragma once

#include <string>

namespace bramblet {

// Installs the chooser as the process-wide service, for the life of the process. At start, on
// the user-interface thread. `scanner` is the absolute path of the program that scans as
// administrator (`bramblet`, run through pkexec for admin:/// paths); empty when it is unknown,
// and those scans then say so.
void InstallServiceChooser(std::string scanner = {});

}  // namespace bramblet
