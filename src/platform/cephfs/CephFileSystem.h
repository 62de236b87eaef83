// SPDX-License-Identifier: MIT
// The totals of CephFS folders: the cluster keeps, for every folder, the totals of everything
// below it as virtual extended attributes (ceph.dir.rbytes, the bytes of every file below, and
// ceph.dir.rctime, the newest change below), so a tree of any size is read one level at a time
// (iTotalsFolder, FileSystem.h) and no file below is looked at.
//
// Which folders: those of the kernel client (a file system of type ceph) and of ceph-fuse (a
// FUSE file system whose folders answer ceph.dir.rbytes); everything else gets no totals folder
// and is walked. BRAMBLET_CEPH_RSTATS=0 in the environment (read at every request) turns the
// totals off: CephFS folders are then walked as any other.
//
// What the totals count, as the cluster counts it: a file's apparent size (a sparse file's whole
// length), a symbolic link's size (the length of its target), a file with several names once
// (where a walk counts it once per name), and nothing of snapshots (the .snap folders, which no
// listing shows and no walk enters either). The cluster propagates the totals lazily, a few
// seconds after a change: a folder's and its sub-folders' totals may disagree until it settles.
//
// The wing platform/cephfs: this service alone. It uses the contracts and helpers of platform/
// and the POSIX service's paths (platform/posix: NativePaths.h, Mounts.h); which paths come here
// is the chooser's business (platform/routing), which asks it only for GetTotalsFolder.
#pragma once

#include <memory>
#include <string_view>

#include "platform/FileSystem.h"

namespace bramblet {

class CephFileSystem final {
 public:
  // Null for a folder that is not on CephFS, cannot be opened, or whose totals cannot be read,
  // and while BRAMBLET_CEPH_RSTATS is 0.
  [[nodiscard]] std::unique_ptr<iTotalsFolder> GetTotalsFolder(std::string_view path);
};

// Whether BRAMBLET_CEPH_RSTATS allows the totals (anything but "0").
[[nodiscard]] bool CephTotalsAllowed();

}  // namespace bramblet
