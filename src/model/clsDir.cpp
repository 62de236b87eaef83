#include "model/clsDir.h"

#include <string>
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

// Keeps the status text as it was when a folder's scan began, to be put back when it ends. The
// texts of the scans in progress are kept one per level of nesting, and their room is used again
// by the next folder at that level: saving and putting back allocates nothing once it has grown.
class SavedStatus {
 public:
  SavedStatus() : level_(Levels()++) {
    std::vector<std::string>& texts = Texts();
    if (texts.size() <= level_) texts.resize(level_ + 1);
    texts[level_].assign(modMain().sStatus);
  }
  ~SavedStatus() {
    modMain().sStatus.assign(Texts()[level_]);
    --Levels();
  }
  SavedStatus(const SavedStatus&) = delete;
  SavedStatus& operator=(const SavedStatus&) = delete;

 private:
  static std::vector<std::string>& Texts() {
    static std::vector<std::string> texts;
    return texts;
  }
  static std::size_t& Levels() {
    static std::size_t levels = 0;
    return levels;
  }
  const std::size_t level_;
};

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

void clsDir::PopulateTree(const std::shared_ptr<iDirObj>& oContainer) {
  // This node and the visible node stay alive until the scan returns, whatever the handlers run
  // by the pumps do to the shared state.
  const std::shared_ptr<iDirObj> self = shared_from_this();
  const std::shared_ptr<iDirObj> visible = oContainer ? oContainer : self;

  cyOwnSize_ = Currency();
  cyContentSize_ = Currency();
  oChildren_.reset(&NoChildren());

  const SavedStatus savedStatus;  // put back when this scan ends
  modMain().sStatus = sPath_;
  PumpEvents();

  iFileSystem& service = FileSystemService();
  if (service.FolderExists(sPath_)) {
    const std::unique_ptr<iFolder> folder = service.GetFolder(sPath_);
    oChange_.ResetCount();
    oAccess_.ResetCount();
    if (folder) {
      ScanSubFolders(*folder, visible);
      WalkFiles(*folder);
    }
  }
}

void clsDir::ScanSubFolders(iFolder& folder, const std::shared_ptr<iDirObj>& visible) {
  const std::size_t ownChars = CharCount(sPath_);
  const std::size_t expected = folder.SubFolderCountHint();
  std::string subPath;
  while (folder.NextSubFolder(subPath)) {
    // Reported sub-folders are folders by what they are, whatever their text looks like.
    const std::shared_ptr<iDirObj> child = CreateDirObjOfKind(FolderKind::Folder, subPath, visible);
    child->PopulateTree(nullptr);
    if (oChildren_.get() == &NoChildren()) {
      oChildren_.reset(new ChildCollection());
      oChildren_->Reserve(expected);
    }
    oChildren_->Add(child);
    cyContentSize_ += child->TotalSize();

    // The live root climbs towards the root as the recursion returns; a group stays.
    std::shared_ptr<iDirObj>& live = modMain().oLiveRoot;
    if (!live) {
      live = visible;
    } else if (live->Class() != kGroupClass && LongerThan(live->Path(), ownChars)) {
      live = visible;
    }

    oAccess_.AddDate(child->MostRecentDateAccess());
    oChange_.AddDate(child->MostRecentDateChange());
  }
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
