// SPDX-License-Identifier: MIT
// The file-system service on POSIX (Linux): folders are opened relative to their open parent
// folder, each folder is read once into a compact listing, and the system's "\" paths are
// translated to native paths at this boundary only.
//
// Path translation (system text -> native):
//   - "/" is first turned into "\"; "\" separates names; "\" alone is the root "/";
//   - inside a name U+F05C stands for a native "\" and U+F020 for a native space (a native name
//     ending in a space shows it as U+F020, so trimming a path never cuts it);
//   - "\\server\share\..." names the local mount point of that share (mount table, GVFS);
//   - "C:..." (a drive letter) names nothing; a relative path is relative to the working folder;
//   - "." and ".." are resolved lexically, never climbing above "/" or a share root.
// Reported paths (Path(), sub-folders, files, parents) are absolute and normalised.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"

namespace bramblet {

// A native name as the system's text, and back.
[[nodiscard]] std::string SystemNameFromNative(std::string_view nativeName);
[[nodiscard]] std::string NativeNameFromSystem(std::string_view systemName);

// Where a path in the system's text lies here: its native path, and the path as the service
// reports it (absolute, normalised). None for a path that names nothing here (a drive letter,
// a share that is not mounted, a NUL byte).
struct NativeLocation {
  std::string native;
  std::string reported;
};
[[nodiscard]] std::optional<NativeLocation> LocateSystemPath(std::string_view path);

// Order of sub-folders: names compared with ASCII A-Z folded to lower case, ties by raw bytes.
[[nodiscard]] bool FolderNameLess(std::string_view a, std::string_view b);

// Whether a mount-table entry is the share \\server\share: a source //server/share (any
// file-system type) or server:/share for nfs and nfs4. Names compare ignoring ASCII case.
[[nodiscard]] bool MountSourceIsShare(std::string_view source, std::string_view fsType,
                                      std::string_view server, std::string_view share);

// Whether a GVFS mount folder name ("smb-share:server=srv,share=docs,user=...") is that share.
[[nodiscard]] bool GvfsNameIsShare(std::string_view folderName, std::string_view server,
                                   std::string_view share);

// Everything a walk needs from one folder, read in a single pass. Names live back to back in
// `names` (native bytes); entries refer to them by offset, so a folder of any size costs three
// allocations and no heap object per file.
struct FolderListing {
  struct Name {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };
  struct File {
    Name name;
    bool readable = false;  // false when fstatat failed: size and dates are unknown
    std::uint32_t modifiedNanoseconds = 0;
    std::uint32_t accessedNanoseconds = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t accessedSeconds = 0;
    // Local day-count dates as DateFromPosixTime gives them, when `datesConverted`.
    double modifiedDate = 0;
    double accessedDate = 0;
  };

  // Facts of an entry, filed under the offset of its name; kept only while EntryFactsWanted(),
  // in listing order (so by offset).
  struct Facts {
    std::uint32_t nameOffset = 0;
    EntryFacts facts;
  };

  std::string names;
  std::vector<Facts> facts;
  std::vector<Name> subFolders;  // sorted by FolderNameLess
  std::vector<File> files;       // every entry that is not a folder, in the order listed
  bool complete = true;          // false when reading stopped on an error; entries so far kept
  bool mappedFileNames = false;  // a file's name has a "\" or a final space (see above)
  bool datesConverted = false;   // the files' dates are filled in (by the read-ahead)

  [[nodiscard]] std::string_view NameOf(Name name) const {
    return std::string_view(names).substr(name.offset, name.length);
  }
  // The facts filed for a name, if any.
  [[nodiscard]] const EntryFacts* FactsOf(Name name) const;
  // True when anything at all could be read.
  [[nodiscard]] bool Readable() const { return complete || !subFolders.empty() || !files.empty(); }
};

// Reads the folder open at `folderFd` from its start. Each entry is examined once: its type from
// the listing, and fstatat (never following links) only for files and entries of unknown type.
// Touches nothing but the descriptor it is given, so it may run on worker threads; the caller
// keeps ownership of the descriptor and should not read it again. A descriptor opened just now
// and never read (`freshlyOpened`) is not rewound first.
[[nodiscard]] FolderListing ReadFolderListing(int folderFd, bool freshlyOpened = false);

// Whether the folder open at `folderFd`, on device `device`, belongs to a pseudo file system
// (proc, sysfs, devtmpfs, cgroup and the like) that is listed but never entered. Callers check
// it where the device changes from the parent folder's. Safe on any thread.
[[nodiscard]] bool IsPseudoFileSystem(int folderFd, dev_t device);

// The POSIX service. Folders it hands out may outlive it. User-interface thread only.
class PosixFileSystem final : public iFileSystem {
 public:
  PosixFileSystem();
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  [[nodiscard]] bool FolderExists(std::string_view path) override;
  [[nodiscard]] std::unique_ptr<iFolder> GetFolder(std::string_view path) override;
  [[nodiscard]] std::optional<DriveSpace> GetDrive(std::string_view path) override;

  class Core;  // open folders, descriptors and the pending lookup; shared with the folders

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace bramblet
