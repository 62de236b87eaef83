// SPDX-License-Identifier: MIT
#include "platform/posix/Mounts.h"

#include <dirent.h>
#include <libmount/libmount.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

#include "platform/Text.h"

namespace bramblet {
namespace {

// Calls `visit` for each mounted file system until it returns true.
void ForEachMount(const std::function<bool(libmnt_fs*)>& visit) {
  // Mountinfo is read again on each call, so a mount made since the last one is seen. If it cannot
  // be read, `visit` is not called and callers keep their empty result.
  libmnt_table* table = mnt_new_table_from_file("/proc/self/mountinfo");
  if (table == nullptr) return;
  if (libmnt_iter* iter = mnt_new_iter(MNT_ITER_FORWARD)) {
    libmnt_fs* fs = nullptr;
    // A nonzero result is the end of the table or an error, and both end the walk. `fs` and its
    // strings belong to the table, so a visitor has to copy what it wants to keep before the table
    // is released below.
    while (mnt_table_next_fs(table, iter, &fs) == 0) {
      if (visit(fs)) break;
    }
    mnt_free_iter(iter);
  }
  mnt_unref_table(table);
}

// The first entry with this device number decides, and the walk stops there even when its type is
// not known. The result is empty when no entry has the device.
std::string FileSystemTypeOfDevice(dev_t device) {
  std::string type;
  ForEachMount([&](libmnt_fs* fs) {
    if (mnt_fs_get_devno(fs) != device) return false;
    if (const char* name = mnt_fs_get_fstype(fs)) type = name;
    return true;
  });
  return type;
}

}  // namespace

namespace posix {

std::optional<std::string> FindShareMount(std::string_view server, std::string_view share) {
  std::optional<std::string> found;
  ForEachMount([&](libmnt_fs* fs) {
    const char* source = mnt_fs_get_source(fs);
    const char* type = mnt_fs_get_fstype(fs);
    const char* target = mnt_fs_get_target(fs);
    // A string_view cannot be made from null, so entries without a source or target are passed
    // over. A missing type becomes "", which still lets a "//server/share" source match.
    if (source == nullptr || target == nullptr) return false;
    if (!MountSourceIsShare(source, type != nullptr ? type : "", server, share)) return false;
    found = target;
    return true;
  });
  if (found) return found;

  // A desktop's GVFS keeps one folder per share below the user's FUSE mount.
  const std::string gvfs = "/run/user/" + std::to_string(::getuid()) + "/gvfs";
  // Reached only when the mount table has no match. Without a GVFS folder opendir fails and the
  // result stays none; "." and ".." fall out because they lack the prefix GvfsNameIsShare asks
  // for.
  if (DIR* dir = ::opendir(gvfs.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (GvfsNameIsShare(entry->d_name, server, share)) {
        found = gvfs + "/" + entry->d_name;
        break;
      }
    }
    ::closedir(dir);
  }
  return found;
}

bool IsMountRoot(int fd) {
  struct statx info {};
  // The mask says whether the kernel reports this attribute at all. Without that test, a bit left
  // clear by an older kernel would read as "not a mount root" and the comparison below would never
  // run.
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO, &info) == 0 &&
      (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  // Kernels before 5.8: a mount root differs from its parent in device, or is its own parent.
  struct stat self {};
  struct stat up {};
  // The second test is for "/", whose ".." is itself: same device, same inode. A folder that
  // cannot be examined counts as no mount root.
  if (::fstat(fd, &self) != 0 || ::fstatat(fd, "..", &up, 0) != 0) return false;
  return self.st_dev != up.st_dev || self.st_ino == up.st_ino;
}

}  // namespace posix

// Mounts that hold no disk space and must not be walked: /proc/kcore alone claims 128 TB.
bool IsPseudoFileSystem(int fd, dev_t device) {
  struct statfs info {};
  // On failure the folder is treated as an ordinary one, so it is entered.
  if (::fstatfs(fd, &info) != 0) return false;
  // The type of f_type differs in width and sign between architectures; cut to 32 unsigned bits, a
  // magic with its top bit set still equals its constant.
  switch (static_cast<std::uint32_t>(info.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case PSTOREFS_MAGIC:
    case BPF_FS_MAGIC:
    case 0x62656570:  // configfs
    case 0x65735543:  // fusectl
    case 0x19800202:  // mqueue
    case HUGETLBFS_MAGIC:
    case BINFMTFS_MAGIC:
    case EFIVARFS_MAGIC:
    case AUTOFS_SUPER_MAGIC:
    case 0x67596969:  // rpc_pipefs
    case NSFS_MAGIC:
      return true;
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
      // devtmpfs reports the magic of the tmpfs or ramfs it is built on; only the mount table
      // tells it apart.
      return FileSystemTypeOfDevice(device) == "devtmpfs";
    default:
      return false;
  }
}

// Splits the source into host and share name, then compares both. "//srv/docs/" gives "srv" and
// "docs", as does "srv:/docs" on nfs; "//srv/docs/sub" is refused, since its mount shows only part
// of the share.
bool MountSourceIsShare(std::string_view source, std::string_view fsType, std::string_view server,
                        std::string_view share) {
  std::string_view host, name;
  if (source.starts_with("//")) {
    source.remove_prefix(2);
    const auto slash = source.find('/');
    if (slash == std::string_view::npos) return false;
    host = source.substr(0, slash);
    name = source.substr(slash + 1);
  } else if (fsType == "nfs" || fsType == "nfs4") {
    // Looking for ":/" rather than ":" keeps the colons inside a bracketed IPv6 host, as in
    // "[fe80::1]:/docs".
    const auto colon = source.find(":/");
    if (colon == std::string_view::npos) return false;
    host = source.substr(0, colon);
    name = source.substr(colon + 2);
  } else {
    return false;
  }
  // Has to come before the search for a slash, which would otherwise take "docs/" for a folder
  // below the share.
  if (name.ends_with('/')) name.remove_suffix(1);
  if (name.find('/') != std::string_view::npos) return false;  // a folder below the share
  return !host.empty() && !name.empty() && EqualsIgnoringAsciiCase(host, server) &&
         EqualsIgnoringAsciiCase(name, share);
}

// Reads the comma-separated fields after the prefix in whatever order they come and ignores those
// it does not know. Both server and share must be present; if one is repeated, the last counts.
bool GvfsNameIsShare(std::string_view folderName, std::string_view server, std::string_view share) {
  constexpr std::string_view kPrefix = "smb-share:";
  if (!folderName.starts_with(kPrefix)) return false;
  folderName.remove_prefix(kPrefix.size());
  std::optional<std::string_view> host, name;
  while (!folderName.empty()) {
    const auto end = folderName.find(',');
    // Without a further comma `end` is npos, and substr then takes the whole rest as the last
    // field.
    const auto field = folderName.substr(0, end);
    if (field.starts_with("server=")) host = field.substr(7);
    if (field.starts_with("share=")) name = field.substr(6);
    if (end == std::string_view::npos) break;
    folderName.remove_prefix(end + 1);
  }
  return host && name && EqualsIgnoringAsciiCase(*host, server) &&
         EqualsIgnoringAsciiCase(*name, share);
}

}  // namespace bramblet
