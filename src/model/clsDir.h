// SPDX-License-Identifier: MIT
// clsDir: the folder node, and the part of the system that scans. PopulateTree walks the folder
// depth first through the file-system service: every sub-folder becomes a child node that is
// scanned completely before it is added, then the folder's own files are summed. While it runs
// it keeps sStatus and oLiveRoot of modMain up to date and yields to the event loop once per
// folder entered and, during a file walk, whenever more than 0.2 s passed since the last yield
// (the service yields as well while it reads a huge folder's listing: EventPump.h).
// The walk keeps the folders being scanned on a stack of its own rather than recursing, so a
// tree of any depth is scanned on an ordinary thread stack.
//
// A folder whose file system keeps the totals of every tree (iFileSystem::GetTotalsFolder: CephFS)
// is read from them instead, one level at a time: the scan reads the folder's sub-folders with
// their totals, and each sub-folder is a node whose total and change date are known and whose
// own level is read when it is first asked for its children or its own or content size (the
// drawing of the levels it shows, a tooltip, a report), never before. A level's own files are
// its total minus its sub-folders' totals, never less than 0: where the cluster has not yet
// propagated a change and the sub-folders add up to more than the total counted for the folder,
// the folder grows to their sum and tells its ancestors (ChildGrew), so that every total stays
// its own size plus its children's. Such a level is read without yielding to the event loop (it
// is asked for in the middle of a drawing) and sets no live root. The access date is not kept in
// those totals: while "Highlight" colours by access date, such folders are walked as any other.
//
// Size: one node per folder of the scanned tree, so it holds only what it must (parent link,
// children, path record, two sizes, two trackers); the path record holds the folder's name under
// its parent's record, and files cost nothing per file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/clsChkDate.h"
#include "model/iDirObj.h"

namespace bramblet {

class iFolder;
class iTotalsFolder;

class clsDir final : public iDirObj {
 public:
  [[nodiscard]] NodeClass Class() const override { return NodeClass::Folder; }
  // Own and content size, and the children, are read first in a folder whose level is unread.
  [[nodiscard]] Currency OwnSize() const override {
    ReadIfUnread();
    return cyOwnSize_;
  }
  [[nodiscard]] Currency ContentSize() const override {
    ReadIfUnread();
    return cyContentSize_;
  }
  // Known without reading: an unread folder holds its whole total as its own size until read.
  [[nodiscard]] Currency TotalSize() const override { return cyOwnSize_ + cyContentSize_; }
  // The parent; without one, goes up a level: the parent folder of oRoot's path is scanned
  // into a new oRoot (and the result is still none).
  [[nodiscard]] std::shared_ptr<iDirObj> Parent() override;
  [[nodiscard]] const ChildCollection* Children() const override {
    ReadIfUnread();
    return oChildren_.get();
  }
  [[nodiscard]] std::string Path() const override { return path_ ? path_->Text() : std::string(); }
  [[nodiscard]] std::size_t PathChars() const override { return path_ ? path_->Chars() : 0; }
  [[nodiscard]] const clsPath* PathRecord() const override { return path_.get(); }
  // After the last "\"; the whole path without one; empty for a path ending in "\" (a root).
  // The root of a scan on another machine (a node made from the whole text of an address, with
  // no parent node or a group as its parent) is named by its host instead: ShownPath().
  [[nodiscard]] std::string Name() const override;
  [[nodiscard]] std::string ShownPath() const override;
  // "/" becomes "\", spaces around are removed, and one trailing "\" goes unless the path is a
  // root of at most 3 characters.
  void Init(std::string_view sPath, const std::shared_ptr<iDirObj>& oParent) override;
  void ParentLeaving() override { oParent_.reset(); }
  [[nodiscard]] std::string ToolTip() const override;
  void PopulateTree(const std::shared_ptr<iDirObj>& oContainer) override;
  [[nodiscard]] double MostRecentDateAccess() const override { return oAccess_.MostRecentDate(); }
  [[nodiscard]] double MostRecentDateChange() const override { return oChange_.MostRecentDate(); }
  // "Highlight" 1: the change tracker's colour, 2: the access tracker's, otherwise 0.
  [[nodiscard]] PackedColour Colour() const override;
  std::shared_ptr<iDirObj> ChildGrew(Currency cyGrowth, double dDate) override;
  // Whether the folder's level is still to be read (its totals are known).
  [[nodiscard]] bool Unread() const { return bUnread_; }

 private:
  // Reading from the file system's totals. The level of an unread folder, read on the first
  // question that needs it; nodes are never const objects, only seen through const members.
  void ReadIfUnread() const {
    if (bUnread_) const_cast<clsDir*>(this)->ReadLevel();
  }
  void ReadLevel();
  // The walk of PopulateTree, whatever the file system keeps.
  void Walk(const std::shared_ptr<iDirObj>& oContainer);
  // The scan of a root whose file system keeps totals; `visible` as in PopulateTree.
  void PopulateFromTotals(iTotalsFolder& folder, const std::shared_ptr<iDirObj>& visible);
  // Reads `folder`'s sub-folders as children of this node, whose total was counted as
  // `counted` (by its parent, or from its own totals for a root), and settles the sizes; tells
  // the parent what it grew by when `tellParent` (the parent counted it already).
  void ReadChildren(iTotalsFolder& folder, Currency counted,
                    const std::shared_ptr<iDirObj>& visible, bool tellParent);

  struct ScanFrame;
  // Steps of the scan of one folder: entering it (pump, opening) once sStatus shows its path,
  // adding a finished child, and walking its files once every sub-folder is in.
  // `pathBytes` is the length of the node's path; `askedAs` the path the service is asked
  // with: a sub-folder's as its folder handed it out. A sub-folder opens through `parent`, the
  // folder that handed it out (no path routed again); the scan's own folder (no parent) is asked
  // of the service by its path.
  [[nodiscard]] static ScanFrame Enter(std::shared_ptr<clsDir> node,
                                       std::shared_ptr<iDirObj> visible, std::size_t pathBytes,
                                       std::string_view askedAs, iFolder* parent);
  void AddChild(ScanFrame& frame, const std::shared_ptr<clsDir>& child);
  // Init for a sub-folder whose path is `parentPath`'s followed by `name`.
  void InitChild(const clsPath::Ref& parentPath, std::string_view name,
                 const std::shared_ptr<iDirObj>& oParent);
  void FinishChildren();
  void WalkFiles(iFolder& folder);
  void GoUp();
  // How the root of a scan on another machine is named; none for any other node.
  [[nodiscard]] std::optional<std::string> RemoteRootText() const;

  std::weak_ptr<iDirObj> oParent_;
  // Most folders hold no sub-folder, so a populated folder without children shares one empty
  // collection and only a folder with children owns one.
  struct ChildrenDeleter {
    void operator()(ChildCollection* children) const;
  };
  std::unique_ptr<ChildCollection, ChildrenDeleter> oChildren_;  // none until PopulateTree
  clsPath::Ref path_;                                            // none before Init
  Currency cyOwnSize_;
  Currency cyContentSize_;
  clsChkDate oChange_;
  clsChkDate oAccess_;
  bool bUnread_ = false;  // a folder with known totals whose level is not read yet
};

}  // namespace bramblet
