// SPDX-License-Identifier: MIT
// The file-system service: every access to folders, files and drives goes through here.
//
// Paths are the system's text: UTF-8 (names that are not valid UTF-8 keep their bytes) with "\"
// as separator. Every input first has "/" turned into "\". On POSIX "\" maps to "/", a "\" inside
// a native name is U+F05C and a trailing space of a native name U+F020 in the system's text (one
// to one: a name holding those itself is told apart, NameMapping.h), and "\\server\share" names
// the local mount point of that share (see posix/PosixFileSystem.h).
//
// Failures are reported per operation (a null folder, false, an empty optional), never thrown,
// so that each caller skips exactly what it tolerates. Only the user-interface thread calls the
// service; an implementation may read ahead on threads of its own behind this interface.
//
// Where things live: platform/ holds the contracts every layer and service shares (this one,
// FolderListing.h with the listing of one folder and the name order, NameMapping.h with the names
// between native and the system's text, PathSpine.h with the open folders' path text, Surface.h,
// RemoteAddress.h and FetchProgress.h) and the small helpers (text, numbers, dates, clock,
// threads, process, output files, message box, event pump). Each service is a wing below
// it, a folder and a library that links only what it may use:
//   posix/      the POSIX service (uses readahead/)        readahead/  folders read ahead
//   exports/    the exchange format and its service        settings/   the settings store
//   qt/         the drawing surface on a QImage (Qt Gui)    routing/    the chooser of services
//   remote/     folders on other machines, through ssh
//   cephfs/     CephFS folders read from the cluster's recursive statistics
// Wings use the contracts and helpers, never each other, except as the links of
// src/CMakeLists.txt allow (posix -> readahead; remote -> exports; cephfs -> posix (its paths);
// routing -> posix, exports, remote, cephfs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace bramblet {

// What a folder path is, as the service sees it: decides the node made for it when going up.
enum class FolderKind { Folder, FileSystemRoot, ShareRoot };

// One file of a folder's file walk. Each reading may have failed on its own.
struct FileReading {
  std::string_view name;  // system text of the file's name; valid until the next NextFile
  std::optional<std::uint64_t> size;       // apparent size in bytes
  std::optional<double> dateLastModified;  // local day-count dates
  std::optional<double> dateLastAccessed;
};

// What a service may know of an entry beyond what a scan counts, for writing exports: kept only
// while entry facts are asked for (SetEntryFactsWanted), and only where the entry could be read.
struct EntryFacts {
  std::uint64_t allocated = 0;  // bytes the entry takes on its device
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;
  std::uint64_t size = 0;  // apparent size
  std::int64_t modifiedSeconds = 0;
  std::int64_t accessedSeconds = 0;
  bool regular = true;  // a regular file or a folder (not a link, socket, device or pipe)
};

struct ParentFolderInfo {
  std::string path;  // absolute, lexically normalised system text
  FolderKind kind;
};

class iFolder;

// A sub-folder opened through its folder (iFolder::OpenSubFolder): whether it exists, as
// FolderExists would answer, and the folder when it could be opened. A folder that exists but
// may not be read exists without a folder.
struct SubFolderOpening {
  bool exists = false;
  std::unique_ptr<iFolder> folder;
};

// An opened folder. Lives while the caller walks it; the sub-folders of an open folder are
// opened relative to it, so nesting deeper than the system's path-length limit still works.
class iFolder {
 public:
  virtual ~iFolder() = default;

  // The folder's full path in the system's text.
  [[nodiscard]] virtual const std::string& Path() const = 0;

  // The next sub-folder's full path (containing folder's path, "\", name; one "\" only after a
  // root). Sub-folders come sorted by name (ASCII letters folded to lower case first, then byte
  // order). Returns false at the end, or when listing failed part-way (what was listed is kept).
  //
  // The path is a view of the text the service keeps the paths of its open folders in (a
  // spine, PathSpine.h): nothing is copied, and it stays as it is until this folder is asked
  // for its next sub-folder or closed, or a folder opened inside it is asked for one. A walk
  // opens it through this folder (OpenSubFolder), so that a level costs the same at every depth
  // and only a root is routed to a service by its text. Handed back as it is to FolderExists and
  // GetFolder, it is known without being read too; any other text is looked up by its content.
  // The folder opened with it has it as its Path(), and the paths it hands out extend it.
  [[nodiscard]] virtual bool NextSubFolder(std::string_view& path) = 0;
  // The same, copied into `path` (which costs the length of the path).
  [[nodiscard]] bool NextSubFolder(std::string& path) {
    std::string_view handedOut;
    if (!NextSubFolder(handedOut)) return false;
    path.assign(handedOut);
    return true;
  }

  // Opens the sub-folder NextSubFolder handed out last, through this folder: no path is read or
  // routed again, and the service that opened this folder opens it (relative to this folder,
  // without following links, as GetFolder opens a handed-out path). `handedOut` is the path as it
  // was handed out; every service of the program ignores it, and the default, kept for services
  // that know no better, asks the process-wide service for it (FolderExists, then GetFolder).
  // Asked while the handed-out path stands as NextSubFolder says; nothing exists when no
  // sub-folder is handed out.
  [[nodiscard]] virtual SubFolderOpening OpenSubFolder(std::string_view handedOut);

  // How many sub-folders NextSubFolder is likely to hand out in all, for room kept ahead; 0
  // when it cannot tell. Only a hint: NextSubFolder decides.
  [[nodiscard]] virtual std::size_t SubFolderCountHint() { return 0; }

  // Starts the walk of the files directly in the folder (every entry that is not a folder), in
  // the order the file system lists them. False when the file list cannot be obtained.
  [[nodiscard]] virtual bool StartFiles() = 0;

  // The next file; false at the end or when moving on failed (the walk ends there).
  [[nodiscard]] virtual bool NextFile(FileReading& file) = 0;

  // Full path of the file last returned by NextFile, in the system's text.
  [[nodiscard]] virtual std::string FilePath(const FileReading& file) const = 0;

  // The containing folder, or none at the root of a file system or of a share.
  [[nodiscard]] virtual std::optional<ParentFolderInfo> ParentFolder() = 0;

  // Facts of the sub-folder last handed out by NextSubFolder, and of the file last returned by
  // NextFile; none when the service keeps none (see SetEntryFactsWanted).
  [[nodiscard]] virtual std::optional<EntryFacts> SubFolderFacts() const { return std::nullopt; }
  [[nodiscard]] virtual std::optional<EntryFacts> FileFacts() const { return std::nullopt; }
  // Facts of the folder itself, read when it was opened by its path (a root), while they are
  // asked for; none when the service keeps none. A sub-folder's are its parent's SubFolderFacts.
  [[nodiscard]] virtual std::optional<EntryFacts> Facts() const { return std::nullopt; }

  // The folder's path as the system that holds it names it, for an export to record: the native
  // path here, the server's path of a remote folder, the path recorded in an export for a folder
  // of one. By default the path as the user reads it (DisplayText.h).
  [[nodiscard]] virtual std::string NativePath() const;

  // True when the folder opened as an empty folder because it lies on a pseudo file system
  // (listed, never entered).
  [[nodiscard]] virtual bool OnPseudoFileSystem() const { return false; }
};

// What a file system keeps of the whole tree below a folder, read without walking it.
struct FolderTotals {
  std::uint64_t bytes = 0;                // the apparent sizes of every file below, summed
  std::optional<double> dateLastChanged;  // local day-count date of the newest change below
};

// A folder read from the totals its file system keeps (iFileSystem::GetTotalsFolder): its
// sub-folders come with theirs, so a tree is read one level at a time and no file is looked at.
// Lives while the caller reads it; the user-interface thread alone.
class iTotalsFolder {
 public:
  virtual ~iTotalsFolder() = default;

  // The folder's full path in the system's text, as GetTotalsFolder was asked.
  [[nodiscard]] virtual const std::string& Path() const = 0;
  // Its own totals, read when it was opened.
  [[nodiscard]] virtual const FolderTotals& Totals() const = 0;
  // The next sub-folder, sorted as iFolder::NextSubFolder sorts them: its name (system text,
  // valid until the next call) and its totals, none when they cannot be read (a folder of another
  // file system mounted there): such a folder is walked. False at the end, or when the listing
  // failed part-way (what was listed is kept).
  [[nodiscard]] virtual bool NextSubFolder(std::string_view& name,
                                           std::optional<FolderTotals>& totals) = 0;
  // The containing folder, as iFolder::ParentFolder answers.
  [[nodiscard]] virtual std::optional<ParentFolderInfo> ParentFolder() = 0;
};

struct DriveSpace {
  std::optional<std::uint64_t> freeSpace;  // available to the user
  std::optional<std::uint64_t> totalSize;
  // Files and folders the file system holds in all (its inodes in use), where it counts them.
  std::optional<std::uint64_t> usedEntries;
};

class iFileSystem {
 public:
  virtual ~iFileSystem() = default;

  // True if a folder (or root) of that path exists; follows symbolic links.
  [[nodiscard]] virtual bool FolderExists(std::string_view path) = 0;

  // Opens the folder; null when it cannot be opened. A path given from outside a walk follows
  // links; the sub-folder just handed out by an open folder's NextSubFolder is opened relative
  // to it without following links, as iFolder::OpenSubFolder opens it. Folders on pseudo file
  // systems, and a folder that is the same as one of its open ancestors, open as empty folders.
  [[nodiscard]] virtual std::unique_ptr<iFolder> GetFolder(std::string_view path) = 0;

  // The drive holding a root: answers only for the root of a mounted file system or of a share.
  [[nodiscard]] virtual std::optional<DriveSpace> GetDrive(std::string_view path) = 0;

  // A path the user typed, made absolute against the working folder and lexically normalised as
  // the service reports paths: "lib" typed in /usr is "\usr\lib", ".." there "\". A text that is
  // absolute already, or that names something other than a relative path here (an address, a
  // drive letter, an empty text), comes back as it is. By default every text comes back so.
  [[nodiscard]] virtual std::string AbsolutePath(std::string_view path) {
    return std::string(path);
  }

  // Why FolderExists just answered false for `path`, when the service can say more than that no
  // such folder exists (a file that claims to be something it can be read as, but cannot);
  // empty otherwise. The text is a whole message for the user.
  [[nodiscard]] virtual std::string WhyNotFound(std::string_view /*path*/) { return {}; }

  // Why GetFolder just gave no folder for `path`, a folder from outside a walk that FolderExists
  // said is there (one that may not be read): the system's reason ("Permission denied"); empty
  // when the service cannot say.
  [[nodiscard]] virtual std::string WhyNotOpened(std::string_view /*path*/) { return {}; }

  // The folder at `path` (from outside a walk: links followed) read from the totals its file
  // system keeps of every tree, where it keeps them and reading them is allowed; null otherwise,
  // and the folder is walked. Costs a few system calls for a folder of any other file system.
  [[nodiscard]] virtual std::unique_ptr<iTotalsFolder> GetTotalsFolder(std::string_view /*path*/) {
    return nullptr;
  }

  // A hint that `path` is about to be asked for, with the other members of a list: a service
  // that fetches folders from elsewhere may start fetching now, so that the members arrive
  // together rather than one after another. Nothing by default.
  virtual void Prefetch(std::string_view /*path*/) {}

  // A new request of the user ("Change To:", F5, going up) replaces the one before it: a service
  // that fetches folders from elsewhere ends every fetch still running now, awaited or started by
  // Prefetch (what it has received stays). Nothing by default. While it waits for a fetch, such a
  // service reports its progress (FetchProgress.h).
  virtual void StopFetches() {}
};

// The process-wide service: the one installed at start (the program installs the chooser of
// routing/ServiceChooser.h, which sends each path to the POSIX service, an export or a remote
// folder); tests install the one they need, or their own over it (SetFileSystemServiceForTests:
// non-owning, nullptr restores the installed one). Until one is installed, a service that finds
// no folder, which says so once on standard error. The registry is platform's (FileSystem.cpp):
// the layers that use the service know this contract alone, and only the program's start, which
// composes the services, knows which one it is.
[[nodiscard]] iFileSystem& FileSystemService();
void InstallFileSystemService(iFileSystem* service);  // non-owning, for the process's life
void SetFileSystemServiceForTests(iFileSystem* service);

// Whether the services keep EntryFacts for the folders they read from now on (off by default:
// a scan does not need them). Any thread may ask.
void SetEntryFactsWanted(bool wanted);
[[nodiscard]] bool EntryFactsWanted();

}  // namespace bramblet
