// SPDX-License-Identifier: MIT
#include "model/clsDir.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "model/modFormat.h"
#include "model/modMain.h"
#include "model/modProgress.h"
#include "platform/Clock.h"
#include "platform/EventPump.h"
#include "platform/FileSystem.h"
#include "platform/NameMapping.h"
#include "platform/RemoteAddress.h"
#include "platform/Text.h"
#include "platform/settings/SettingKeys.h"
#include "platform/settings/Settings.h"

namespace bramblet {
namespace {

// The children of every populated folder that has none; never changed, never deleted (so trees
// released at exit may still compare with it).
ChildCollection& NoChildren() {
  static ChildCollection* const empty = new ChildCollection();
  return *empty;
}

// The name that `sub` adds to `folder`: `sub` is `folder`, one "\" (none after a text ending in
// "\") and a name that Init would keep as it is (no "\" or "/", no trailing space). Empty when
// `sub` is anything else; its node is then made from its whole text. With `extends` (`folder` is
// the path its folder was opened with, as the folder above handed it out, so the paths it hands
// out extend it: FileSystem.h), the text before the name is not read again, so that a level
// costs the length of its name and not that of its path.
std::string_view NameBelow(std::string_view sub, std::string_view folder, bool extends) {
  const std::size_t start = folder.ends_with('\\') ? folder.size() : folder.size() + 1;
  if (sub.size() <= start) return {};
  if (start > folder.size() && sub[folder.size()] != '\\') return {};
  if (!extends && !sub.starts_with(folder)) return {};
  const std::string_view rest = sub.substr(start);
  if (rest.back() == ' ' || rest.find_first_of("\\/") != std::string_view::npos) return {};
  return rest;
}

// Whether a root's folder is read from its file system's totals where it keeps them: not while
// the blocks are coloured by access date, which those totals do not keep.
bool TotalsWanted() {
  return FolderTotalsAllowed() && ReadSettingInt16(keys::kHighlight, keys::kHighlightDefault) != 2;
}

}  // namespace

void clsDir::ChildrenDeleter::operator()(ChildCollection* children) const {
  if (children != &NoChildren()) delete children;
}

std::optional<std::string> clsDir::RemoteRootText() const {
  // Only a whole path can be an address; the test of its text costs no allocation.
  if (!path_ || path_->Parent() != nullptr || !IsRemoteText(path_->Piece())) return std::nullopt;
  if (const std::shared_ptr<iDirObj> parent = oParent_.lock()) {
    if (parent->Class() != NodeClass::Group) return std::nullopt;  // a folder inside a scan
  }
  auto parsed = ParseRemoteAddress(path_->Piece());
  if (const auto* address = std::get_if<RemoteAddress>(&parsed)) return address->ShownText();
  return std::nullopt;
}

std::string clsDir::ShownPath() const {
  if (auto remote = RemoteRootText()) return std::move(*remote);
  return Path();
}

std::string clsDir::Name() const {
  if (!path_) return {};
  const std::string_view piece = path_->Piece();
  if (path_->Parent() != nullptr) return std::string(piece);  // a name holds no "\"
  if (auto remote = RemoteRootText()) return std::move(*remote);
  const auto sep = piece.rfind('\\');
  if (sep == std::string_view::npos) return std::string(piece);
  return std::string(piece.substr(sep + 1));
}

void clsDir::Init(std::string_view sPath, const std::shared_ptr<iDirObj>& oParent) {
  oParent_ = oParent;
  std::string path(TrimSpaces(sPath));
  SlashesToBackslashesInPlace(path);
  // The administrator's root of this machine, admin:\\, ends in its scheme's separators.
  if (path.ends_with('\\') && CharCount(path) > 3 && !IsAdminRootText(path)) path.pop_back();
  path_ = clsPath::Whole(path);
}

void clsDir::InitChild(const clsPath::Ref& parentPath, std::string_view name,
                       const std::shared_ptr<iDirObj>& oParent) {
  oParent_ = oParent;
  path_ = clsPath::Child(parentPath, name);
}

std::string clsDir::ToolTip() const {
  ReadIfUnread();  // its breakdown is that of a walk
  return ShownPath() + ": " + FormatSize(TotalSize()) + " (" + FormatSize(cyOwnSize_) +
         " in Files, " + FormatSize(cyContentSize_) + " in sub-dirs)";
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
  // A folder read from totals is asked without opening it for a walk (which may read ahead).
  if (auto totals = TotalsWanted() ? FileSystemService().GetTotalsFolder(root->Path()) : nullptr) {
    parent = totals->ParentFolder();
  } else {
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
  std::size_t pathBytes = 0;         // the length of its path (the start of the walk's path text)
  bool wholePath = false;            // its path does not extend the one of the folder above
  bool extends = false;      // its path is the one it was opened with, handed out from above
  std::size_t expected = 0;  // sub-folders the service expects to hand out
  // sStatus as it was on entering, put back when the scan ends; none when it was the path of
  // the folder one level up, as it is on entering every sub-folder unless a handler changed it.
  std::optional<std::string> savedStatus;
};

clsDir::ScanFrame clsDir::Enter(std::shared_ptr<clsDir> node, std::shared_ptr<iDirObj> visible,
                                std::size_t pathBytes, std::string_view askedAs, iFolder* parent) {
  ScanFrame frame;
  frame.pathBytes = pathBytes;
  node->cyOwnSize_ = Currency();
  node->cyContentSize_ = Currency();
  node->oChildren_.reset(&NoChildren());
  CountScanned(1, 0);
  Yield();

  // A folder that exists starts its dates afresh even when it cannot be opened (it may not be
  // read); a missing one keeps them as they were.
  SubFolderOpening opening;
  if (parent != nullptr) {
    opening = parent->OpenSubFolder(askedAs);
  } else {
    iFileSystem& service = FileSystemService();
    opening.exists = service.FolderExists(askedAs);
    if (opening.exists) opening.folder = service.GetFolder(askedAs);
  }
  if (opening.exists) {
    frame.folder = std::move(opening.folder);
    if (!frame.folder) CountFolderNotRead(askedAs);
    node->oChange_.ResetCount();
    node->oAccess_.ResetCount();
    if (frame.folder) frame.expected = frame.folder->SubFolderCountHint();
  }
  frame.node = std::move(node);
  frame.visible = std::move(visible);
  return frame;
}

void clsDir::PopulateTree(const std::shared_ptr<iDirObj>& oContainer) {
  if (TotalsWanted()) {
    if (const auto folder = FileSystemService().GetTotalsFolder(Path())) {
      StatusText& status = modMain().sStatus;
      const std::string saved(status.Text());
      status = Path();
      PopulateFromTotals(*folder, oContainer ? oContainer : shared_from_this());
      status = saved;
      return;
    }
  }
  Walk(oContainer);
}

void clsDir::Walk(const std::shared_ptr<iDirObj>& oContainer) {
  std::shared_ptr<clsDir> self = std::static_pointer_cast<clsDir>(shared_from_this());
  std::shared_ptr<iDirObj> visible = oContainer ? oContainer : self;
  StatusText& status = modMain().sStatus;

  // Depth first without recursion: the frame on top is the folder being scanned, the ones below
  // it its ancestors, each waiting for its current sub-folder. `path` is the path of the folder
  // on top, grown and cut back by one name per level, so that no level builds its path anew.
  // sStatus follows it the same way while it still shows what the walk last wrote there
  // (`shownAt`: its count of writes then), so that no level copies or compares a whole path; a
  // sub-folder is opened through the folder that handed it out, without its path being read.
  std::string path = Path();
  std::optional<std::string> saved(status.Text());
  status = path;
  std::uint64_t shownAt = status.Writes();
  bool shown = true;
  const auto showsPath = [&status, &shownAt, &shown] {
    return shown && shownAt == status.Writes();
  };
  std::vector<ScanFrame> stack;
  stack.push_back(Enter(std::move(self), std::move(visible), path.size(), path, nullptr));
  stack.back().savedStatus = std::move(saved);
  std::string_view subPath;
  while (!stack.empty()) {
    ScanFrame& top = stack.back();
    if (top.folder && top.folder->NextSubFolder(subPath)) {
      const bool statusIsUpperPath = showsPath();
      const std::size_t upperBytes = path.size();
      // Reported sub-folders are folders by what they are, whatever their text looks like.
      auto child = std::make_shared<clsDir>();
      const std::string_view name = NameBelow(subPath, path, top.extends);
      const bool wholePath = name.empty();
      bool extends = true;
      if (wholePath) {
        child->Init(subPath, top.visible);
        path = child->Path();
        extends = path == subPath;
      } else {
        child->InitChild(top.node->path_, name, top.visible);
        if (!top.node->path_->EndsWithSeparator()) path += '\\';
        path.append(name);
      }
      saved = std::nullopt;
      if (statusIsUpperPath && !wholePath) {
        status.KeepAndAppend(upperBytes, std::string_view(path).substr(upperBytes));
      } else {
        if (!statusIsUpperPath) saved.emplace(status.Text());
        status = path;
      }
      shownAt = status.Writes();
      shown = true;
      std::shared_ptr<iDirObj> childVisible = child;
      iFolder* parent = top.folder.get();
      stack.push_back(
          Enter(std::move(child), std::move(childVisible), path.size(), subPath, parent));
      ScanFrame& entered = stack.back();
      entered.wholePath = wholePath;
      entered.extends = extends;
      entered.savedStatus = std::move(saved);
      continue;
    }
    if (top.folder) {
      top.node->FinishChildren();
      top.node->WalkFiles(*top.folder);
    }
    ScanFrame done = std::move(top);
    stack.pop_back();
    // Letting go of a huge folder's listing takes a while of its own: after a long walk the
    // windows get their turn first, at the spacing of a folder's reading.
    YieldIfDue(kReadingYieldSeconds);
    done.folder.reset();
    if (stack.empty()) {
      status = *done.savedStatus;
      break;
    }
    ScanFrame& upper = stack.back();
    if (done.wholePath) {
      path = upper.node->Path();
    } else {
      path.resize(upper.pathBytes);
    }
    if (done.savedStatus) {
      status = *done.savedStatus;
      shown = false;
    } else {
      if (showsPath() && !done.wholePath) {
        status.KeepAndAppend(upper.pathBytes, {});  // it showed this path and one name more
      } else {
        status = path;
      }
      shownAt = status.Writes();
      shown = true;
    }
    upper.node->AddChild(upper, done.node);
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
  if (!live || (live->Class() != NodeClass::Group && live->PathChars() > path_->Chars())) {
    live = frame.visible;
  }

  oAccess_.AddDate(child->MostRecentDateAccess());
  oChange_.AddDate(child->MostRecentDateChange());
}

void clsDir::FinishChildren() {
  if (oChildren_.get() != &NoChildren()) oChildren_->Trim();
}

void clsDir::WalkFiles(iFolder& folder) {
  // The walk counts from the last yield, the one on entering the folder or one made while its
  // listing was read, rather than from its own start: the two stretches together never keep the
  // windows waiting for longer than one spacing.
  if (!folder.StartFiles()) {
    CountFolderNotRead(folder.Path());
    return;
  }
  FileReading file;
  std::uint64_t files = 0, bytes = 0;  // since the progress was last told
  while (folder.NextFile(file)) {
    const double now = MonotonicSecondsCoarse();
    if (YieldDue(now, kYieldSeconds)) {
      modMain().sStatus = folder.FilePath(file);
      CountScanned(std::exchange(files, 0), std::exchange(bytes, 0));
      YieldAt(now);
    }
    ++files;
    if (file.size) {
      cyOwnSize_ += Currency::FromBytes(*file.size);
      bytes += *file.size;
    }
    if (file.dateLastModified) oChange_.AddDate(*file.dateLastModified);
    if (file.dateLastAccessed) oAccess_.AddDate(*file.dateLastAccessed);
  }
  CountScanned(files, bytes);
}

void clsDir::PopulateFromTotals(iTotalsFolder& folder, const std::shared_ptr<iDirObj>& visible) {
  Yield();
  const FolderTotals& totals = folder.Totals();
  bUnread_ = false;
  cyOwnSize_ = Currency::FromBytes(totals.bytes);
  cyContentSize_ = Currency();
  oChange_.ResetCount();
  oAccess_.ResetCount();
  if (totals.dateLastChanged) oChange_.AddDate(*totals.dateLastChanged);
  // Its parent counts its total once the scan returns, as after a walk.
  ReadChildren(folder, cyOwnSize_, visible, false);
}

void clsDir::ReadLevel() {
  bUnread_ = false;
  const Currency counted = cyOwnSize_;
  // Alive until the level is read, whatever the caller does with it; and no yield meanwhile.
  const std::shared_ptr<iDirObj> self = weak_from_this().lock();
  // Read while a drawing, a tooltip or a report asks for it: no scan of the user's runs, so
  // nothing yields to the event loop and no live root is set meanwhile.
  const PumpsHeld held;
  const std::shared_ptr<iDirObj> live = modMain().oLiveRoot;
  if (const auto folder = FileSystemService().GetTotalsFolder(Path())) {
    ReadChildren(*folder, counted, self, true);
  } else {
    // Gone, or no longer readable: its total stays what was counted, as its own files.
    oChildren_.reset(&NoChildren());
  }
  modMain().oLiveRoot = live;
}

void clsDir::ReadChildren(iTotalsFolder& folder, Currency counted,
                          const std::shared_ptr<iDirObj>& visible, bool tellParent) {
  const double countedDate = oChange_.MostRecentDate();
  oChildren_.reset(&NoChildren());
  cyContentSize_ = Currency();
  std::string_view name;
  std::optional<FolderTotals> totals;
  // A root typed with "." or ".." has its sub-folders named from the path the service reports,
  // as a walk names them.
  const std::string reported = folder.Path() == Path() ? std::string() : folder.Path();
  while (folder.NextSubFolder(name, totals)) {
    auto child = std::make_shared<clsDir>();
    if (reported.empty()) {
      child->InitChild(path_, name, visible);
    } else {
      child->Init(ChildPath(reported, name), visible);
    }
    if (totals) {
      child->cyOwnSize_ = Currency::FromBytes(totals->bytes);
      if (totals->dateLastChanged) child->oChange_.AddDate(*totals->dateLastChanged);
      child->bUnread_ = true;
    } else {
      // A folder of another file system mounted below: walked as any other.
      child->Walk(nullptr);
      oAccess_.AddDate(child->MostRecentDateAccess());
    }
    if (oChildren_.get() == &NoChildren()) oChildren_.reset(new ChildCollection());
    oChildren_->Add(child);
    cyContentSize_ += child->TotalSize();
    oChange_.AddDate(child->MostRecentDateChange());
  }
  FinishChildren();
  if (cyContentSize_ <= counted) {
    cyOwnSize_ = counted - cyContentSize_;
  } else {
    cyOwnSize_ = Currency();
  }
  const Currency growth = TotalSize() - counted;
  const double date = oChange_.MostRecentDate();
  if (tellParent && (growth > Currency() || date > countedDate)) {
    for (std::shared_ptr<iDirObj> up = oParent_.lock(); up; up = up->ChildGrew(growth, date)) {
    }
  }
}

std::shared_ptr<iDirObj> clsDir::ChildGrew(Currency cyGrowth, double dDate) {
  cyContentSize_ += cyGrowth;
  oChange_.AddDate(dDate);
  return oParent_.lock();
}

}  // namespace bramblet
