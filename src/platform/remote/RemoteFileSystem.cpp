// SPDX-License-Identifier: MIT
#include "platform/remote/RemoteFileSystem.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <variant>

#include "platform/DisplayText.h"
#include "platform/RemoteAddress.h"
#include "platform/Text.h"
#include "platform/exports/ExportFileSystem.h"
#include "platform/exports/ExportReader.h"
#include "platform/remote/RemoteScan.h"

namespace bramblet {
namespace {

// The native parent of an absolute native path; none for "/".
std::optional<std::string> NativeParent(const std::string& path) {
  if (path == "/") return std::nullopt;
  const auto slash = path.rfind('/');
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

struct RemoteFileSystem::State {
  // One scan read: its export, and whether a GetFolder from outside a walk has been answered
  // from it (then the next such question scans again).
  struct Root {
    std::string key;
    RemoteAddress address;
    ExportFileSystem exports;
    bool served = false;
  };
  struct Running {
    std::string key;
    std::shared_ptr<RemoteScan> scan;
    std::uint64_t serial = 0;  // of its start
  };

  std::vector<std::unique_ptr<Root>> roots;
  std::vector<Running> running;
  std::uint64_t started = 0;  // scans started so far
  int waiting = 0;            // nesting of Wait: a question asked inside is a new request
  // The count of scans started when the innermost Wait began: the scans of the request that
  // waits are at most this, those a new request started from inside the wait are above it.
  std::uint64_t startedBeforeWait = 0;
  std::string parentNamed;  // what a folder here last answered for ParentFolder
  std::string failedPath, failure;

  Root* HandingOut(std::string_view path) {
    for (const auto& root : roots) {
      if (root->exports.IsHandedOut(path)) return root.get();
    }
    return nullptr;
  }

  // The root holding `key` (the longest one, should several), if any.
  Root* Holding(std::string_view key) {
    Root* best = nullptr;
    for (const auto& root : roots) {
      if (IsAtOrBelow(key, root->key) && (best == nullptr || root->key.size() > best->key.size())) {
        best = root.get();
      }
    }
    return best;
  }

  // Whether a question about `key` from outside a walk is answered from what is held.
  Root* Answering(std::string_view key) {
    Root* root = Holding(key);
    if (root == nullptr) return nullptr;
    if (!root->served || key == parentNamed) return root;
    return nullptr;
  }

  std::shared_ptr<RemoteScan> Begin(const RemoteAddress& address, const std::string& key) {
    for (const Running& run : running) {
      if (run.key == key) return run.scan;
    }
    auto scan = RemoteScan::Start(address, DisplayText(key));
    running.push_back(Running{key, scan, ++started});
    return scan;
  }

  // Scans `address` (or waits for the scan started for it) and keeps its export; false with
  // the failure set when there is none.
  bool Scan(const RemoteAddress& address, const std::string& key, std::string_view asked) {
    std::shared_ptr<RemoteScan> scan = Begin(address, key);
    const std::uint64_t outerWait = std::exchange(startedBeforeWait, started);
    ++waiting;
    scan->Wait();
    --waiting;
    startedBeforeWait = outerWait;
    running.erase(std::remove_if(running.begin(), running.end(),
                                 [&scan](const Running& run) { return run.scan == scan; }),
                  running.end());
    std::unique_ptr<ExportTree> tree = scan->TakeTree();
    if (!tree) {
      failedPath.assign(asked);
      failure = scan->Failure();
      return false;
    }
    // What lay at or below this address is older than what was just read.
    roots.erase(std::remove_if(roots.begin(), roots.end(),
                               [&key](const auto& root) { return IsAtOrBelow(root->key, key); }),
                roots.end());
    auto root = std::make_unique<Root>();
    root->key = key;
    root->address = address;
    root->exports.Add(key, std::move(*tree));
    roots.push_back(std::move(root));
    return true;
  }

  // The held root answering `path` from outside a walk, scanning first when none does (or, with
  // `mayScanAgain`, when the one held has been answered from already); `key` becomes the path's
  // key. Null when the path is not an address or its scan failed.
  Root* Outside(std::string_view path, std::string& key, bool mayScanAgain) {
    // Asked from a handler while a scan is awaited: a new request, which replaces the scans
    // started before that wait began; those it started itself (the members of a list it has
    // just prefetched) go on together.
    if (waiting > 0) StopStartedUpTo(startedBeforeWait);
    auto parsed = ParseRemoteAddress(path);
    if (auto* message = std::get_if<std::string>(&parsed)) {
      failedPath.assign(path);
      failure = std::move(*message);
      return nullptr;
    }
    const RemoteAddress& address = std::get<RemoteAddress>(parsed);
    key = address.SystemText();
    if (Root* root = mayScanAgain ? Answering(key) : Holding(key)) return root;
    if (!Scan(address, key, path)) return nullptr;
    return Holding(key);
  }

  void StopAllRunning() { StopStartedUpTo(started); }

  // Stops the running scans whose start has a serial of at most `serial`.
  void StopStartedUpTo(std::uint64_t serial) {
    std::vector<Running> stopping;
    const auto stops = [serial](const Running& run) { return run.serial <= serial; };
    for (const Running& run : running) {
      if (stops(run)) stopping.push_back(run);
    }
    running.erase(std::remove_if(running.begin(), running.end(), stops), running.end());
    for (const Running& run : stopping) run.scan->Stop();
  }
};

namespace {

// A folder of a remote export: the export's folder, with the parent of the scan's root on the
// server named for going up.
class RemoteFolder final : public iFolder {
 public:
  RemoteFolder(std::unique_ptr<iFolder> inner, const RemoteAddress& address, bool root,
               std::string& parentNamed)
      : inner_(std::move(inner)), address_(address), root_(root), parentNamed_(parentNamed) {}

  [[nodiscard]] const std::string& Path() const override { return inner_->Path(); }
  [[nodiscard]] bool NextSubFolder(std::string_view& path) override {
    return inner_->NextSubFolder(path);
  }
  [[nodiscard]] SubFolderOpening OpenSubFolder(std::string_view handedOut) override {
    SubFolderOpening opening = inner_->OpenSubFolder(handedOut);
    if (opening.folder) {
      opening.folder =
          std::make_unique<RemoteFolder>(std::move(opening.folder), address_, false, parentNamed_);
    }
    return opening;
  }
  [[nodiscard]] std::size_t SubFolderCountHint() override { return inner_->SubFolderCountHint(); }
  [[nodiscard]] bool StartFiles() override { return inner_->StartFiles(); }
  [[nodiscard]] bool NextFile(FileReading& file) override { return inner_->NextFile(file); }
  [[nodiscard]] std::string FilePath(const FileReading& file) const override {
    return inner_->FilePath(file);
  }
  // The path on the machine that scanned it: the address's for the scan's root, the names below
  // it for the folders inside.
  [[nodiscard]] std::string NativePath() const override {
    return root_ ? address_.path : inner_->NativePath();
  }
  [[nodiscard]] std::optional<ParentFolderInfo> ParentFolder() override {
    std::optional<ParentFolderInfo> parent = inner_->ParentFolder();
    if (parent) {
      parentNamed_ = parent->path;
      return parent;
    }
    if (!root_) return std::nullopt;
    const auto native = NativeParent(address_.path);
    if (!native) return std::nullopt;  // the server's "/"
    return ParentFolderInfo{address_.WithPath(*native).SystemText(), FolderKind::Folder};
  }

 private:
  std::unique_ptr<iFolder> inner_;
  RemoteAddress address_;
  bool root_;
  std::string& parentNamed_;
};

}  // namespace

RemoteFileSystem::RemoteFileSystem() : state_(std::make_unique<State>()) {}

RemoteFileSystem::~RemoteFileSystem() { StopAll(); }

bool RemoteFileSystem::Claims(std::string_view path) { return IsRemoteText(path); }

bool RemoteFileSystem::FolderExists(std::string_view path) {
  state_->failedPath.clear();
  state_->failure.clear();
  if (State::Root* root = state_->HandingOut(path)) return root->exports.FolderExists(path);
  std::string key;
  State::Root* root = state_->Outside(path, key, true);
  return root != nullptr && root->exports.FolderExists(key);
}

std::unique_ptr<iFolder> RemoteFileSystem::GetFolder(std::string_view path) {
  // A sub-folder just handed out is asked for as it was handed out, and is never a scan's root.
  if (State::Root* root = state_->HandingOut(path)) {
    auto inner = root->exports.GetFolder(path);
    if (!inner) return nullptr;
    return std::make_unique<RemoteFolder>(std::move(inner), root->address, false,
                                          state_->parentNamed);
  }
  std::string key;
  State::Root* root = state_->Outside(path, key, false);
  if (root == nullptr) return nullptr;
  root->served = true;
  if (key == state_->parentNamed) state_->parentNamed.clear();
  auto inner = root->exports.GetFolder(key);
  if (!inner) return nullptr;
  const bool isRoot = key == root->key;
  return std::make_unique<RemoteFolder>(std::move(inner), root->address, isRoot,
                                        state_->parentNamed);
}

std::optional<DriveSpace> RemoteFileSystem::GetDrive(std::string_view) { return std::nullopt; }

std::string RemoteFileSystem::WhyNotFound(std::string_view path) {
  return path == state_->failedPath ? state_->failure : std::string();
}

void RemoteFileSystem::Prefetch(std::string_view path) {
  if (!Claims(path)) return;
  auto parsed = ParseRemoteAddress(path);
  const auto* address = std::get_if<RemoteAddress>(&parsed);
  if (address == nullptr) return;  // refused when it is asked for
  const std::string key = address->SystemText();
  if (state_->Answering(key) == nullptr) state_->Begin(*address, key);
}

void RemoteFileSystem::StopAll() { state_->StopAllRunning(); }

}  // namespace bramblet
