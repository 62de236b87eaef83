// SPDX-License-Identifier: MIT
// What the mount table says: where a share is mounted (the mount table, GVFS), which mounts
// are pseudo file systems, and which folders are the roots of mounts.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace bramblet {

// Whether a mount-table entry is the share \\server\share: a source //server/share (any
// file-system type) or server:/share for nfs and nfs4. Names compare ignoring ASCII case.
[[nodiscard]] bool MountSourceIsShare(std::string_view source, std::string_view fsType,
                                      std::string_view server, std::string_view share);

// Whether a GVFS mount folder name ("smb-share:server=srv,share=docs,user=...") is that share.
[[nodiscard]] bool GvfsNameIsShare(std::string_view folderName, std::string_view server,
                                   std::string_view share);

// Whether the folder open at `folderFd`, on device `device`, belongs to a pseudo file system
// (proc, sysfs, devtmpfs, cgroup and the like) that is listed but never entered. Callers check
// it where the device changes from the parent folder's. Safe on any thread.
[[nodiscard]] bool IsPseudoFileSystem(int folderFd, dev_t device);

namespace posix {

// The local folder where the share \\server\share is mounted: the mount table's, else the
// desktop's GVFS folder for it; none when it is not mounted.
[[nodiscard]] std::optional<std::string> FindShareMount(std::string_view server,
                                                        std::string_view share);

// Whether the folder open at `fd` is the root of a mount.
[[nodiscard]] bool IsMountRoot(int fd);

}  // namespace posix
}  // namespace bramblet
