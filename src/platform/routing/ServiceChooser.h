// SPDX-License-Identifier: MIT
// Which file-system service the process uses (FileSystemService() in FileSystem.h): until the
// program installs one at start, the POSIX service; the program installs the chooser of
// RoutingFileSystem.h, which opens exports of scans made elsewhere beside live folders. A further
// service is added to that chooser; the services themselves never pick the process-wide one.
// Tests keep their own way: SetFileSystemServiceForTests.
//
// The wing platform/routing is the composition of the services: it uses the POSIX service
// (platform/posix), the export service (platform/exports) and the contracts. The model links it
// for the linker alone (it defines FileSystemService()); only the program's start includes it.
#pragma once

#include <string>

namespace bramblet {

// Installs the chooser as the process-wide service, for the life of the process. At start, on
// the user-interface thread. `scanner` is the absolute path of the program that scans as
// administrator (`bramblet`, run through pkexec for admin:/// paths); empty when it is unknown,
// and those scans then say so.
void InstallServiceChooser(std::string scanner = {});

}  // namespace bramblet
