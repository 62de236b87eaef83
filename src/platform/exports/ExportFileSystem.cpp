// SPDX-License-Identifier: MIT
#include "platform/exports/ExportFileSystem.h"

#include <algorithm>
#include <cmath>

#include "platform/FolderListing.h"
#include "platform/NameMapping.h"
#include "platform/PathSpine.h"
#include "platform/Text.h"

namespace bramblet {
namespace {

// Every field has to agree. Device and inode tell a file replaced by another of the same name,
// size and mtime tell one rewritten in place, and ctime tells one whose mtime was set back
// afterwards.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// An empty `native` marks an export with no file behind it; `file` is then never compared. The
// tree is shared and const, so dropping this entry leaves folders already open on it working.
struct Held {
  std::string native;
  std::string key;
  struct stat file {};
  std::shared_ptr<const ExportTree> tree;
};

// What Locate found. `folder` is meaningful for Found alone, and `place` has a spine only for the
// handed-out sub-folder, which is how GetFolder tells the two cases apart.
struct Location {
  ExportFileSystem::Presence presence = ExportFileSystem::Presence::NotHeld;
  std::shared_ptr<const ExportTree> tree;
  std::uint32_t folder = 0;
  SpinePosition place;  // for the sub-folder just handed out: where its path stands
};

// The sub-folder of `folder` named `nativeName`, if there is one.
std::optional<std::uint32_t> ChildNamed(const ExportTree& tree, std::uint32_t folder,
                                        std::string_view nativeName) {
  // A folder's sub-folders are one run of tree.children, whose values index tree.folders:
  // firstChild 5 and childCount 3 mean children[5] to children[7].
  const ExportTree::Folder& parent = tree.folders[folder];
  const auto begin = tree.children.begin() + parent.firstChild;
  const auto end = begin + parent.childCount;
  // The binary search relies on the reader having sorted this run by FolderNameLess when it closed
  // the folder; both must keep using the same order.
  const auto it =
      std::lower_bound(begin, end, nativeName, [&tree](std::uint32_t child, std::string_view name) {
        return FolderNameLess(tree.NameOf(tree.folders[child]), name);
      });
  // lower_bound stops at the first name not less than the one sought, which may be a different
  // name, hence the exact comparison.
  if (it == end || tree.NameOf(tree.folders[*it]) != nativeName) return std::nullopt;
  return *it;
}

}  // namespace

struct ExportFileSystem::Shared {
  std::vector<Held> held;
  // The sub-folder an open folder handed out last: looked up next, from the same reading. Its
  // path is its place on the spine of the open folders' paths (none before the first).
  SpinePosition handedOutPlace;
  std::shared_ptr<const ExportTree> handedOutTree;
  std::uint32_t handedOutFolder = 0;

  [[nodiscard]] bool IsHandedOut(std::string_view path) const { return handedOutPlace.Holds(path); }

  // Tries the handed-out sub-folder first, then the exports in the order they were added; the
  // first key at or above `path` settles the answer, and no later one is tried.
  Location Locate(std::string_view path) {
    Location location;
    if (IsHandedOut(path)) {
      location.presence = Presence::Found;
      location.tree = handedOutTree;
      location.folder = handedOutFolder;
      location.place = handedOutPlace;
      return location;
    }
    for (auto it = held.begin(); it != held.end(); ++it) {
      const std::string& key = it->key;
      if (!IsAtOrBelow(path, key)) continue;
      struct stat now {};
      // The empty test has to come first: stat of an empty path fails, and the export would be
      // dropped as gone.
      if (!it->native.empty() &&
          (::stat(it->native.c_str(), &now) != 0 || !SameFile(now, it->file))) {
        // The erase invalidates `it`, so the return must follow directly. The location still says
        // NotHeld.
        held.erase(it);  // changed or gone: the chooser looks at it afresh
        return location;
      }
      location.tree = it->tree;
      // Set before the walk, so that the early return on an unknown name reports Missing.
      location.presence = Presence::Missing;
      // With key "\srv\web1.json" and path "\srv\web1.json\logs\2024", rest is "\logs\2024"; the
      // first turn takes "logs" and leaves "\2024", the second takes "2024" and leaves nothing.
      std::string_view rest = path.substr(key.size());
      // Folder 0 is the root: the reader records a folder's own entry before anything inside it.
      std::uint32_t folder = 0;
      while (!rest.empty()) {
        rest.remove_prefix(1);  // the "\"
        const auto end = rest.find('\\');
        const std::string_view name = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        // A final "\" gives an empty name, so the key followed by "\" still finds the root.
        if (name.empty()) continue;
        const auto child = ChildNamed(*location.tree, folder, NativeNameFromSystem(name));
        if (!child) return location;
        folder = *child;
      }
      location.presence = Presence::Found;
      location.folder = folder;
      return location;
    }
    return location;
  }
};

namespace {

// One open folder of an export, read from the tree in memory. Sub-folders and files have separate
// cursors, so the two readings may interleave; StartFiles rewinds the files, while the sub-folders
// are gone through once.
class ExportFolder final : public iFolder {
 public:
  ExportFolder(std::shared_ptr<ExportFileSystem::Shared> shared,
               std::shared_ptr<const ExportTree> tree, std::uint32_t folder, SpinePosition place)
      : shared_(std::move(shared)),
        tree_(std::move(tree)),
        folder_(tree_->folders[folder]),
        place_(std::move(place)) {}
  ~ExportFolder() override = default;
  ExportFolder(const ExportFolder&) = delete;
  ExportFolder& operator=(const ExportFolder&) = delete;

  // Not asked by the scan; kept as a copy once asked.
  [[nodiscard]] const std::string& Path() const override {
    pathCopy_.assign(PathText());
    return pathCopy_;
  }

  [[nodiscard]] bool NextSubFolder(std::string_view& path) override {
    if (nextChild_ >= folder_.childCount) return false;
    // Advancing nextChild_ here is also what tells OpenSubFolder that handedOutChild_ is set.
    handedOutChild_ = tree_->children[folder_.firstChild + nextChild_++];
    handedOutPlace_ = place_.Child(tree_->NameOf(tree_->folders[handedOutChild_]));
    // Recorded for the whole service, so that a lookup of this path goes straight to the folder's
    // index. The next sub-folder handed out by any folder sharing this state replaces it.
    shared_->handedOutPlace = handedOutPlace_;
    shared_->handedOutTree = tree_;
    shared_->handedOutFolder = handedOutChild_;
    path = handedOutPlace_.Text();
    return true;
  }

  // Opens from this folder's own record, not the shared one, so it gets the right child even if
  // another folder has handed one out since. Before the first NextSubFolder there is nothing to
  // open.
  [[nodiscard]] SubFolderOpening OpenSubFolder(std::string_view /*handedOut*/) override {
    if (nextChild_ == 0) return {};
    SubFolderOpening opening;
    opening.exists = true;
    opening.folder =
        std::make_unique<ExportFolder>(shared_, tree_, handedOutChild_, handedOutPlace_);
    return opening;
  }

  [[nodiscard]] std::size_t SubFolderCountHint() override { return folder_.childCount; }

  [[nodiscard]] bool StartFiles() override {
    nextFile_ = 0;
    return true;
  }

  [[nodiscard]] bool NextFile(FileReading& file) override {
    if (nextFile_ >= folder_.fileCount) return false;
    const std::uint64_t index = folder_.firstFile + nextFile_++;
    const ExportTree::File& entry = tree_->files[index];
    const std::string_view name = tree_->NameOf(entry);
    if (NeedsMapping(name)) {
      fileName_ = SystemNameFromNative(name);
      file.name = fileName_;
    } else {
      file.name = name;
    }
    file.size = entry.size;
    // The caller may pass the same FileReading again: without the reset, a file with no date would
    // keep the one before it.
    file.dateLastModified.reset();
    file.dateLastAccessed.reset();
    if (!std::isnan(entry.modified)) file.dateLastModified = entry.modified;
    // `accessed` is empty when no file of the export has an access time; otherwise it runs
    // parallel to `files`, with NaN for an unknown date.
    if (!tree_->accessed.empty() && !std::isnan(tree_->accessed[index])) {
      file.dateLastAccessed = tree_->accessed[index];
    }
    return true;
  }

  [[nodiscard]] std::string FilePath(const FileReading& file) const override {
    std::string path(PathText());
    path += '\\';
    path += file.name;
    return path;
  }

  // The root's recorded path, then the names down to this folder.
  [[nodiscard]] std::string NativePath() const override {
    // Climbs the parent links, collecting names innermost first, then appends them in reverse:
    // "2024", "logs" under a root recorded as "/data" give "/data/logs/2024".
    std::vector<std::string_view> names;
    const ExportTree::Folder* folder = &folder_;
    for (; folder->parent != ExportTree::kNoParent; folder = &tree_->folders[folder->parent]) {
      names.push_back(tree_->NameOf(*folder));
    }
    std::string path(tree_->NameOf(*folder));
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
      // A root recorded as "/" already ends in the separator: "/logs", not "//logs".
      if (!path.ends_with('/')) path += '/';
      path += *name;
    }
    return path;
  }

  [[nodiscard]] std::optional<ParentFolderInfo> ParentFolder() override {
    if (folder_.parent == ExportTree::kNoParent) return std::nullopt;  // the export's root
    const std::string_view path = PathText();
    // Cutting at the last "\" removes exactly one name, since a "\" inside a name is mapped to
    // another character.
    return ParentFolderInfo{std::string(path.substr(0, path.rfind('\\'))), FolderKind::Folder};
  }

 private:
  [[nodiscard]] std::string_view PathText() const { return place_.Text(); }

  std::shared_ptr<ExportFileSystem::Shared> shared_;
  std::shared_ptr<const ExportTree> tree_;
  // Refers into tree_, which must stay declared before it: members are initialised in declaration
  // order, and the constructor reads tree_ to bind this.
  const ExportTree::Folder& folder_;
  SpinePlace place_;  // the folder's path
  mutable std::string pathCopy_;
  std::uint32_t nextChild_ = 0;
  std::uint32_t handedOutChild_ = 0;  // the sub-folder last handed out, once nextChild_ > 0
  SpinePosition handedOutPlace_;      // and where its path stands
  std::uint32_t nextFile_ = 0;
  std::string fileName_;  // a mapped name, kept until the next NextFile
};

}  // namespace

ExportFileSystem::ExportFileSystem() : shared_(std::make_shared<Shared>()) {}

ExportFileSystem::~ExportFileSystem() = default;

void ExportFileSystem::Add(std::string native, std::string key, const struct stat& file,
                           ExportTree tree) {
  auto& held = shared_->held;
  // Folders still open on the replaced export hold its tree themselves and go on reading the old
  // one.
  held.erase(
      std::remove_if(held.begin(), held.end(), [&key](const Held& h) { return h.key == key; }),
      held.end());
  held.push_back(Held{std::move(native), std::move(key), file,
                      std::make_shared<const ExportTree>(std::move(tree))});
}

void ExportFileSystem::Add(std::string key, ExportTree tree) {
  Add(std::string(), std::move(key), {}, std::move(tree));
}

bool ExportFileSystem::IsHandedOut(std::string_view path) const {
  return shared_->IsHandedOut(path);
}

bool ExportFileSystem::HoldsNothing() const {
  // A handed-out sub-folder can still be looked up after its export was dropped from `held`, so
  // both must be empty.
  return !shared_->handedOutPlace.spine && shared_->held.empty();
}

// Compares text alone: a path accepted here may still turn out Missing, or NotHeld once Locate
// finds the file changed.
bool ExportFileSystem::MayHold(std::string_view path) const {
  if (shared_->IsHandedOut(path)) return true;
  return std::any_of(shared_->held.begin(), shared_->held.end(),
                     [path](const Held& held) { return IsAtOrBelow(path, held.key); });
}

// Not const, since the lookup may forget an export whose file has changed.
ExportFileSystem::Presence ExportFileSystem::Find(std::string_view path) {
  return shared_->Locate(path).presence;
}

bool ExportFileSystem::FolderExists(std::string_view path) {
  return shared_->Locate(path).presence == Presence::Found;
}

std::unique_ptr<iFolder> ExportFileSystem::GetFolder(std::string_view path) {
  Location location = shared_->Locate(path);
  if (location.presence != Presence::Found) return nullptr;
  // The text given to the spine becomes the folder's path, and ParentFolder cuts it at the last
  // "\": a leftover final separator would make a folder its own parent.
  if (!location.place.spine) {  // from outside a walk: a spine of its own
    // A trailing separator is dropped, but not one of two: the administrator's root "admin:\\".
    if (path.ends_with('\\') && !path.ends_with("\\\\")) path.remove_suffix(1);
    location.place = SpinePosition::Of(path);
  }
  return std::make_unique<ExportFolder>(shared_, std::move(location.tree), location.folder,
                                        std::move(location.place));
}

std::optional<DriveSpace> ExportFileSystem::GetDrive(std::string_view) { return std::nullopt; }

}  // namespace bramblet
