// SPDX-License-Identifier: MIT
#include "model/clsDir.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/modFormat.h"
#include "model/modMain.h"
#include "platform/Clock.h"
#include "platform/EventPump.h"
#include "platform/FileSystem.h"
#include "platform/SettingKeys.h"
#include "platform/Settings.h"
#include "platform/Text.h"

namespace bramblet {
namespace {

// A file walk yields only when strictly more than this many seconds passed since its last yield.
constexpr double kYieldSeconds = 0.2;

constexpr std::int32_t kGroupClass = 4;

// The children of every populated folder that has none; never changed, never deleted (so trees
// released at exit may still compare with it).
ChildCollection& NoChildren() {
  static ChildCollection* const empty = new ChildCollection();
  return *empty;
}

// True when the text has more than `chars` characters. A text has at most as many characters as
// bytes, so the count is only needed when its bytes exceed `chars`.
bool LongerThan(const std::string& text, std::size_t chars) {
  return text.size() > chars && CharCount(text) > chars;
}

}  // namespace

void clsDir::ChildrenDeleter::operator()(ChildCollection* children) const {
  if (children != &NoChildren()) delete children;
}

std::string clsDir::Name() const {
  const auto sep = sPath_.rfind('\\');
  if (sep == std::string::npos) return sPath_;
  return sPath_.substr(sep + 1);
}

void clsDir::Init(std::string_view sPath, const std::shared_ptr<iDirObj>& oParent) {
  oParent_ = oParent;
  sPath_.assign(TrimSpaces(sPath));
  SlashesToBackslashesInPlace(sPath_);
  if (sPath_.ends_with('\\') && CharCount(sPath_) > 3) sPath_.pop_back();
}

std::string clsDir::ToolTip() const {
  return sPath_ + ": " + FormatSize(TotalSize()) + " (" + FormatSize(cyOwnSize_) + " in Files, " +
         FormatSize(cyContentSize_) + " in sub-dirs)";
}

PackedColour clsDir::Colour() const {
  switch (ReadSettingInt16(keys::kHighlight, keys::kHighlightDefault)) {
    case 1:
      return oChange_.Colour();
    case 2:
      return oAccess_.Colour();
    default:
      return 0;
  }
}

std::shared_ptr<iDirObj> clsDir::Parent() {
  if (std::shared_ptr<iDirObj> parent = oParent_.lock()) return parent;
  GoUp();
  return nullptr;
}

void clsDir::GoUp() {
  // Handlers may run inside the rescan's pumps and drop this node or the old root; both stay
  // alive until the rescan returns.
  const std::shared_ptr<iDirObj> self = weak_from_this().lock();
  const std::shared_ptr<iDirObj> root = modMain().oRoot;
  if (!root) return;
  std::optional<ParentFolderInfo> parent;
  {
    const std::unique_ptr<iFolder> folder = FileSystemService().GetFolder(root->Path());
    if (!folder) return;  // the shown folder can no longer be opened: nothing changes
    parent = folder->ParentFolder();
  }
  if (!parent) return;  // a root of a file system or of a share
  ScanNodeAsRoot(CreateDirObjOfKind(parent->kind, parent->path, nullptr));
}

// One folder whose scan is in progress: the walk keeps one for every level it is below the
// folder it was asked to scan.
struct clsDir::ScanFrame {
  std::shared_ptr<clsDir> node;      // alive until its scan ends, whatever the pumps' handlers do
  std::shared_ptr<iDirObj> visible;  // the parent of its children; what goes into oLiveRoot
  std::unique_ptr<iFolder> folder;   // none when the folder is missing or cannot be opened
  std::size_t ownChars = 0;          // characters of the folder's path, for the live root's climb
  std::size_t expected = 0;          // sub-folders the service expects to hand out
  // sStatus as it was on entering, put back when the scan ends; none when it was the path of
  // the folder one level up, as it is on entering every sub-folder unless a handler changed it.
  std::optional<std::string> savedStatus;
};

clsDir::ScanFrame clsDir::Enter(std::shared_ptr<clsDir> node, std::shared_ptr<iDirObj> visible,
                                const std::string* upperPath) {
  ScanFrame frame;
  node->cyOwnSize_ = Currency();
  node->cyContentSize_ = Currency();
  node->oChildren_.reset(&NoChildren());

  std::string& status = modMain().sStatus;
  if (upperPath == nullptr || status != *upperPath) frame.savedStatus.emplace(status);
  status.assign(node->sPath_);
  PumpEvents();

  iFileSystem& service = FileSystemService();
  if (service.FolderExists(node->sPath_)) {
    frame.folder = service.GetFolder(node->sPath_);
    node->oChange_.ResetCount();
    node->oAccess_.ResetCount();
    if (frame.folder) {
      frame.ownChars = CharCount(node->sPath_);
      frame.expected = frame.folder->SubFolderCountHint();
    }
  }
  frame.node = std::move(node);
  frame.visible = std::move(visible);
  return frame;
}

void clsDir::PopulateTree(const std::shared_ptr<iDirObj>& oContainer) {
  std::shared_ptr<clsDir> self = std::static_pointer_cast<clsDir>(shared_from_this());
  std::shared_ptr<iDirObj> visible = oContainer ? oContainer : self;

  // Depth first without recursion: the frame on top is the folder being scanned, the ones below
  // it its ancestors, each waiting for its current sub-folder.
  std::vector<ScanFrame> stack;
  stack.push_back(Enter(std::move(self), std::move(visible), nullptr));
  std::string subPath;
  while (!stack.empty()) {
    ScanFrame& top = stack.back();
    if (top.folder && top.folder->NextSubFolder(subPath)) {
      // Reported sub-folders are folders by what they are, whatever their text looks like.
      auto child = std::make_shared<clsDir>();
      child->Init(subPath, top.visible);
      std::shared_ptr<iDirObj> childVisible = child;
      const std::string* upperPath = &top.node->sPath_;
      stack.push_back(Enter(std::move(child), std::move(childVisible), upperPath));
      continue;
    }
    if (top.folder) {
      top.node->FinishChildren();
      top.node->WalkFiles(*top.folder);
    }
    ScanFrame done = std::move(top);
    stack.pop_back();
    done.folder.reset();
    std::string& status = modMain().sStatus;
    if (done.savedStatus) {
      status.assign(*done.savedStatus);
    } else {
      status.assign(stack.back().node->sPath_);
    }
    if (!stack.empty()) stack.back().node->AddChild(stack.back(), done.node);
  }
}

void clsDir::AddChild(ScanFrame& frame, const std::shared_ptr<clsDir>& child) {
  if (oChildren_.get() == &NoChildren()) {
    oChildren_.reset(new ChildCollection());
    oChildren_->Reserve(frame.expected);
  }
  oChildren_->Add(child);
  cyContentSize_ += child->TotalSize();

  // The live root climbs towards the root as the scans of the folders below end; a group stays.
  std::shared_ptr<iDirObj>& live = modMain().oLiveRoot;
  if (!live) {
    live = frame.visible;
  } else if (live->Class() != kGroupClass && LongerThan(live->Path(), frame.ownChars)) {
    live = frame.visible;
  }

  oAccess_.AddDate(child->MostRecentDateAccess());
  oChange_.AddDate(child->MostRecentDateChange());
}

void clsDir::FinishChildren() {
  if (oChildren_.get() != &NoChildren()) oChildren_->Trim();
}

void clsDir::WalkFiles(iFolder& folder) {
  double lastYield = MonotonicSecondsCoarse();
  if (!folder.StartFiles()) return;
  FileReading file;
  while (folder.NextFile(file)) {
    const double now = MonotonicSecondsCoarse();
    if (now - lastYield > kYieldSeconds) {
      lastYield = now;
      modMain().sStatus = folder.FilePath(file);
      PumpEvents();
    }
    if (file.size) cyOwnSize_ += Currency::FromBytes(*file.size);
    if (file.dateLastModified) oChange_.AddDate(*file.dateLastModified);
    if (file.dateLastAccessed) oAccess_.AddDate(*file.dateLastAccessed);
  }
}

}  // namespace bramblet
