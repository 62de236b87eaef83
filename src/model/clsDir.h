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

class clsDir final : public iDirObj {
 public:
  [[nodiscard]] NodeClass Class() const override { return NodeClass::Folder; }
  [[nodiscard]] Currency OwnSize() const override { return cyOwnSize_; }
  [[nodiscard]] Currency ContentSize() const override { return cyContentSize_; }
  [[nodiscard]] Currency TotalSize() const override { return cyOwnSize_ + cyContentSize_; }
  // The parent; without one, goes up a level: the parent folder of oRoot's path is scanned
  // into a new oRoot (and the result is still none).
  [[nodiscard]] std::shared_ptr<iDirObj> Parent() override;
  [[nodiscard]] const ChildCollection* Children() const override { return oChildren_.get(); }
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

 private:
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
};

}  // namespace bramblet
