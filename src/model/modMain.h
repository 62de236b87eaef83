// SPDX-License-Identifier: MIT
// modMain: the factory that turns a path text into a node, and the shared application state.
//
// The shared state is read and written only on the user-interface thread. A scan writes sStatus
// and oLiveRoot; the control panel and the going-up rescan write the roots; the graph window
// reads everything at each tick and clears bRedraw when it draws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/StatusText.h"
#include "model/iDirObj.h"
#include "platform/FileSystem.h"

namespace bramblet {

struct SharedState {
  std::shared_ptr<iDirObj> oRoot;      // the graph's root when no scan runs; navigation target
  std::shared_ptr<iDirObj> oLiveRoot;  // while a scan runs, the subtree drawn instead of oRoot
  std::shared_ptr<iDirObj> oScanRoot;  // the root of the most recent completed scan
  StatusText sStatus;                  // while a scan runs, the path being scanned
  // While a service fetches folders from elsewhere and the program waits for them (the export of
  // a scan on another machine arriving), what has come so far (FetchProgress.h). Shown as a
  // scan's path is, but no scan runs: "Change To:" and F5 stay usable, and end the wait.
  std::string sFetching;
  bool bRedraw = false;  // a request for a redraw at the next graph tick
};

// The one instance for the process.
[[nodiscard]] SharedState& modMain();

// Back to the state at start (tests).
void ResetSharedState();

// A new node of the class chosen from the syntax of sPath (";" anywhere: group; fewer than 4
// characters after trimming spaces: drive; "\\server" or "\\server\share": share; otherwise
// folder), initialised with Init(sPath, oParent), not populated. Used for typed paths and group
// members.
[[nodiscard]] std::shared_ptr<iDirObj> CreateDirObj(std::string_view sPath,
                                                    const std::shared_ptr<iDirObj>& oParent);

// A path text the user typed, with each path made absolute against the working folder
// (iFileSystem::AbsolutePath): a list member by member, the ";" and the spaces around each member
// kept. What the service reads otherwise (an address, a drive letter) stays as typed.
[[nodiscard]] std::string AbsolutePathText(std::string_view sPath);

// The node for a path the user typed, or for a member of a typed list: as CreateDirObj makes it
// from the text made absolute (AbsolutePathText), except that a path is a drive exactly when it
// names the root of a file system, as the service answers for it (GetDrive), whatever its
// length: "lib", "." or ".." typed in a folder are folders, "/" and a mount point are drives.
// A share's text and the empty text keep the factory's rules. A list is a group, whose members
// are made so as it scans them.
[[nodiscard]] std::shared_ptr<iDirObj> CreateTypedDirObj(std::string_view sPath,
                                                         const std::shared_ptr<iDirObj>& oParent);

// A new node for a path the file-system service reported, classified by what it is rather than
// by its text: a folder node for a folder, a drive node for the root of a file system, a share
// node for a share root. Used by the scan for sub-folders and by going up.
[[nodiscard]] std::shared_ptr<iDirObj> CreateDirObjOfKind(FolderKind kind, std::string_view sPath,
                                                          const std::shared_ptr<iDirObj>& oParent);

}  // namespace bramblet

namespace bramblet {

// The scan of an accepted path text, as "Change To:" runs it after validation: oLiveRoot none,
// oRoot the new node from CreateTypedDirObj(text, none), PopulateTree(none) on it, then
// oLiveRoot none, oScanRoot = oRoot and bRedraw set. Writes no setting.
void ScanAsRoot(std::string_view text);

// What a scan of a new root ends with, shared by "Change To:", F5 and going up: `root` becomes
// oRoot and is populated, then oLiveRoot none, oScanRoot = oRoot and bRedraw set. When the
// service says why the root's path cannot be read (WhyNotFound), that message is shown instead
// and nothing changes. A group's text is no path: its members are checked as they are scanned.
// Begins a request (BeginRequest).
void ScanNodeAsRoot(const std::shared_ptr<iDirObj>& root);

// The start of a request of the user that replaces whatever was asked before it ("Change To:",
// its validation included, F5, going up): the services end the fetches still running for
// earlier requests (iFileSystem::StopFetches), and the request count grows, so that a scan or a
// validation still running for an older request (a handler in its pumps started this one) knows
// it was replaced. Installs the report of fetch progress into sFetching. Returns the new count.
std::uint64_t BeginRequest();
// The count of requests begun so far.
[[nodiscard]] std::uint64_t CurrentRequest();

// The path check of "Change To:" on an already trimmed text: a list is split at every ";" and
// each element, spaces trimmed, must exist; otherwise the one text must. For every missing
// element ShowMessage("Specified Folder (" + element + ") does not exist") is called, in order.
// True when the text is accepted. Begins a request (BeginRequest); a list's members are
// prefetched together first. When a newer request begins while the check waits (a handler in
// its pumps), the check ends false and shows nothing more.
[[nodiscard]] bool ValidatePathText(std::string_view text);

// Whether scans read a folder from the totals its file system keeps of every tree, where it
// keeps them (CephFS: clsDir, iFileSystem::GetTotalsFolder), rather than walking it: on unless
// a mode that needs every file turns it off. BRAMBLET_CEPH_RSTATS=0 turns the totals off in the
// service itself.
void SetFolderTotalsAllowed(bool allowed);
[[nodiscard]] bool FolderTotalsAllowed();

// Folders the scans found but could not open or list (most often folders the user may not read,
// which then count as empty), since the process began or the last reset, and the paths (system
// text) of the first kFoldersNotReadKept of them in the order met: a scan of a whole disk by a
// user meets thousands. The headless modes name them and say how many after their scan; the
// windows keep the documented silence.
inline constexpr std::size_t kFoldersNotReadKept = 10;
[[nodiscard]] std::uint64_t FoldersNotRead();
[[nodiscard]] const std::vector<std::string>& FirstFoldersNotRead();
void CountFolderNotRead(std::string_view path);
void ResetFoldersNotRead();

}  // namespace bramblet
