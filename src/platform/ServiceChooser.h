// SPDX-License-Identifier: MIT
// Which file-system service the process uses (FileSystemService() in FileSystem.h): until the
// program installs one at start, the POSIX service; the program installs the chooser of
// RoutingFileSystem.h, which opens exports of scans made elsewhere beside live folders. A further
// service is added to that chooser; the services themselves never pick the process-wide one.
// Tests keep their own way: SetFileSystemServiceForTests.
#pragma once

namespace bramblet {

// Installs the chooser as the process-wide service, for the life of the process. At start, on
// the user-interface thread.
void InstallServiceChooser();

}  // namespace bramblet
