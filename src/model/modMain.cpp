// SPDX-License-Identifier: MIT
#include "model/modMain.h"

#include <string>

#include "model/clsDir.h"
#include "model/clsDrive.h"
#include "model/clsGroup.h"
#include "model/clsNetShare.h"
#include "platform/FetchProgress.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

namespace bramblet {
namespace {

std::uint64_t& NotReadCount() {
  static std::uint64_t count = 0;
  return count;
}

std::uint64_t& RequestCount() {
  static std::uint64_t count = 0;
  return count;
}

// The class a typed path text asks for, decided on the text exactly as received: a "//" typed
// at the start is not yet "\\", so it never names a share.
NodeClass KindOfText(std::string_view sPath) {
  if (sPath.find(';') != std::string_view::npos) return NodeClass::Group;
  const std::string_view trimmed = TrimSpaces(sPath);
  if (CharCount(trimmed) < 4) return NodeClass::Drive;
  if (trimmed.starts_with("\\\\")) {
    std::string_view rest = trimmed.substr(2);
    if (const auto sep = rest.find('\\'); sep != std::string_view::npos) {
      rest = rest.substr(sep + 1);  // past the server name
    }
    return rest.find('\\') != std::string_view::npos ? NodeClass::Folder : NodeClass::Share;
  }
  return NodeClass::Folder;
}

std::shared_ptr<iDirObj> NewNode(NodeClass kind) {
  switch (kind) {
    case NodeClass::Group:
      return std::make_shared<clsGroup>();
    case NodeClass::Drive:
      return std::make_shared<clsDrive>();
    case NodeClass::Share:
      return std::make_shared<clsNetShare>();
    case NodeClass::Folder:
      break;
  }
  return std::make_shared<clsDir>();
}

}  // namespace

SharedState& modMain() {
  static SharedState state;
  return state;
}

void ResetSharedState() { modMain() = SharedState{}; }

std::shared_ptr<iDirObj> CreateDirObj(std::string_view sPath,
                                      const std::shared_ptr<iDirObj>& oParent) {
  std::shared_ptr<iDirObj> node = NewNode(KindOfText(sPath));
  node->Init(sPath, oParent);
  return node;
}

std::shared_ptr<iDirObj> CreateDirObjOfKind(FolderKind kind, std::string_view sPath,
                                            const std::shared_ptr<iDirObj>& oParent) {
  std::shared_ptr<iDirObj> node;
  switch (kind) {
    case FolderKind::FileSystemRoot:
      node = std::make_shared<clsDrive>();
      break;
    case FolderKind::ShareRoot:
      node = std::make_shared<clsNetShare>();
      break;
    case FolderKind::Folder:
      node = std::make_shared<clsDir>();
      break;
  }
  node->Init(sPath, oParent);
  return node;
}

std::uint64_t BeginRequest() {
  static const bool reporting = [] {
    SetFetchProgressHandler([](std::string_view text) { modMain().sFetching.assign(text); });
    return true;
  }();
  (void)reporting;
  FileSystemService().StopFetches();
  return ++RequestCount();
}

std::uint64_t CurrentRequest() { return RequestCount(); }

void ScanNodeAsRoot(const std::shared_ptr<iDirObj>& root) {
  const std::uint64_t request = BeginRequest();
  // A path the service can say more of than that it is missing (an export that has become
  // unreadable, found by F5 or going up): its message, as "Change To:" gives it, and the tree
  // stays as it is. A missing live folder is scanned as always.
  iFileSystem& service = FileSystemService();
  const std::string path = root->Path();
  if (root->Class() != NodeClass::Group && !service.FolderExists(path)) {
    const std::string reason = service.WhyNotFound(path);
    if (CurrentRequest() != request) return;  // replaced while it waited: nothing more to say
    if (!reason.empty()) {
      ShowMessage(reason);
      return;
    }
  }
  // `root` is held by the caller as well as in oRoot: handlers running inside the scan's pumps
  // may replace oRoot.
  modMain().oRoot = root;
  root->PopulateTree(nullptr);
  SharedState& state = modMain();
  state.oLiveRoot.reset();
  state.oScanRoot = state.oRoot;
  state.bRedraw = true;
}

void ScanAsRoot(std::string_view text) {
  modMain().oLiveRoot.reset();
  ScanNodeAsRoot(CreateDirObj(text, nullptr));
}

bool ValidatePathText(std::string_view text) {
  const std::uint64_t request = BeginRequest();
  iFileSystem& service = FileSystemService();
  const auto check = [&service, request](std::string_view element) {
    if (service.FolderExists(element)) return true;
    if (CurrentRequest() != request) return false;  // replaced while it waited: said nothing
    const std::string reason = service.WhyNotFound(element);
    ShowMessage(reason.empty() ? "Specified Folder (" + std::string(element) + ") does not exist"
                               : reason);
    return false;
  };
  if (text.find(';') == std::string_view::npos) return check(text) && CurrentRequest() == request;
  for (const std::string_view element : SplitList(text)) service.Prefetch(TrimSpaces(element));
  bool accepted = true;
  for (const std::string_view element : SplitList(text)) {
    if (!check(TrimSpaces(element))) accepted = false;
    if (CurrentRequest() != request) return false;
  }
  return accepted;
}

std::uint64_t FoldersNotRead() { return NotReadCount(); }

void CountFolderNotRead() { ++NotReadCount(); }

void ResetFoldersNotRead() { NotReadCount() = 0; }

namespace {
bool totalsAllowed = true;
}  // namespace

void SetFolderTotalsAllowed(bool allowed) { totalsAllowed = allowed; }

bool FolderTotalsAllowed() { return totalsAllowed; }

}  // namespace bramblet
