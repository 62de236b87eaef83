// SPDX-License-Identifier: MIT
#include "model/modMain.h"

#include <string>
#include <vector>

#include "model/clsDir.h"
#include "model/clsDrive.h"
#include "model/clsGroup.h"
#include "model/clsNetShare.h"
#include "model/modProgress.h"
#include "platform/FetchProgress.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

namespace bramblet {
namespace {

struct NotRead {
  std::uint64_t count = 0;
  std::vector<std::string> first;
};

NotRead& FoldersNotReadSoFar() {
  static NotRead notRead;
  return notRead;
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

// Assigns into the one instance, so references obtained from modMain() stay valid; the nodes it
// held lose those references.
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

std::string AbsolutePathText(std::string_view sPath) {
  iFileSystem& service = FileSystemService();
  if (sPath.find(';') == std::string_view::npos) {
    const std::string_view trimmed = TrimSpaces(sPath);
    return trimmed.empty() ? std::string(sPath) : service.AbsolutePath(trimmed);
  }
  std::string text;
  bool first = true;
  for (const std::string_view piece : SplitList(sPath)) {
    if (!first) text += ';';
    first = false;
    const std::string_view member = TrimSpaces(piece);
    if (member.empty()) {
      text += piece;
      continue;
    }
    const std::size_t before = static_cast<std::size_t>(member.data() - piece.data());
    text += piece.substr(0, before);
    text += service.AbsolutePath(member);
    text += piece.substr(before + member.size());
  }
  return text;
}

std::shared_ptr<iDirObj> CreateTypedDirObj(std::string_view sPath,
                                           const std::shared_ptr<iDirObj>& oParent) {
  const std::string text = AbsolutePathText(sPath);
  NodeClass kind = KindOfText(text);
  // The length rule was made for texts such as "C:\": here a path is a drive where a file system
  // has its root, and only there. A share's text and the empty text keep the factory's rules.
  const std::string_view trimmed = TrimSpaces(text);
  if ((kind == NodeClass::Drive || kind == NodeClass::Folder) && !trimmed.empty() &&
      !trimmed.starts_with("\\\\")) {
    kind = FileSystemService().GetDrive(trimmed) ? NodeClass::Drive : NodeClass::Folder;
  }
  std::shared_ptr<iDirObj> node = NewNode(kind);
  node->Init(text, oParent);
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
  BeginScanProgress(*root);
  root->PopulateTree(nullptr);
  EndScanProgress();
  SharedState& state = modMain();
  state.oLiveRoot.reset();
  state.oScanRoot = state.oRoot;
  state.bRedraw = true;
}

void ScanAsRoot(std::string_view text) {
  modMain().oLiveRoot.reset();
  ScanNodeAsRoot(CreateTypedDirObj(text, nullptr));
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

std::uint64_t FoldersNotRead() { return FoldersNotReadSoFar().count; }

const std::vector<std::string>& FirstFoldersNotRead() { return FoldersNotReadSoFar().first; }

void CountFolderNotRead(std::string_view path) {
  NotRead& notRead = FoldersNotReadSoFar();
  ++notRead.count;
  if (notRead.first.size() < kFoldersNotReadKept) notRead.first.emplace_back(path);
}

void ResetFoldersNotRead() { FoldersNotReadSoFar() = NotRead{}; }

namespace {
bool totalsAllowed = true;
}  // namespace

void SetFolderTotalsAllowed(bool allowed) { totalsAllowed = allowed; }

bool FolderTotalsAllowed() { return totalsAllowed; }

}  // namespace bramblet
