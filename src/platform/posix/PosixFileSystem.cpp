// SPDX-License-Identifier: MIT
// The POSIX file-system service.
//
// How a scan reaches the disk: the root is opened by its native path (following links). Every
// folder is read once, lazily, into a FolderListing. A sub-folder handed out by NextSubFolder is
// then opened through its parent (OpenSubFolder) while the parent stays open: the name is opened
// relative to the parent's descriptor without following links, so no full path is resolved again
// below the root and nesting deeper than PATH_MAX works. A caller that asks by the handed-out
// path instead (FolderExists, GetFolder) is recognised as asking for it, and the descriptor
// opened by FolderExists is kept for the GetFolder that follows, so each folder is resolved once
// either way.
//
// The descriptors of open folders stay within bounds as FolderDescriptors.h tells.
#include "platform/posix/PosixFileSystem.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/Clock.h"
#include "platform/FolderListing.h"
#include "platform/NameMapping.h"
#include "platform/PathSpine.h"
#include "platform/Text.h"
#include "platform/UniqueFd.h"
#include "platform/posix/FolderDescriptors.h"
#include "platform/posix/Mounts.h"
#include "platform/posix/NativePaths.h"
#include "platform/readahead/ReadAhead.h"

namespace bramblet {

using posix::FolderDescriptors;
using posix::FolderState;
using posix::IsMountRoot;
using posix::kFolderFlags;
using posix::kPathFlags;
using posix::kWalkFlags;
using posix::NativePath;
using posix::ParseSystemPath;
using posix::SystemText;

namespace {

// ---- native paths -------------------------------------------------------------------------

// Opens the folder containing a native absolute path name by name (following links), for
// paths too long to hand to the kernel whole. `last` receives the final name.
UniqueFd OpenContainingFolder(std::string_view native, std::string& last) {
  UniqueFd folder(::open("/", kPathFlags));
  std::vector<std::string_view> names;
  while (!native.empty()) {
    const auto end = native.find('/');
    if (const auto name = native.substr(0, end); !name.empty()) names.push_back(name);
    if (end == std::string_view::npos) break;
    native.remove_prefix(end + 1);
  }
  last = names.empty() ? "." : std::string(names.back());
  for (std::size_t i = 0; folder && i + 1 < names.size(); ++i) {
    const std::string name(names[i]);
    folder = UniqueFd(::openat(folder.Get(), name.c_str(), kPathFlags));
  }
  return folder;
}

int OpenAtPath(const std::string& native, int flags) {
  const int fd = ::open(native.c_str(), flags);
  if (fd >= 0 || errno != ENAMETOOLONG) return fd;
  std::string last;
  const UniqueFd folder = OpenContainingFolder(native, last);
  return folder ? ::openat(folder.Get(), last.c_str(), flags) : -1;
}

bool IsFolderAtPath(const std::string& native) {
  struct stat info {};
  if (::stat(native.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  if (errno != ENAMETOOLONG) return false;
  std::string last;
  const UniqueFd folder = OpenContainingFolder(native, last);
  return folder && ::fstatat(folder.Get(), last.c_str(), &info, 0) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// ---- open folders -------------------------------------------------------------------------

namespace {

// A folder lookup: the answer of FolderExists and what GetFolder opens.
struct Lookup {
  std::string key;  // the path asked for, "/" turned into "\"; empty: the reported path
  // The folder's path as the service reports it, on the spine of the open folders' paths.
  SpinePosition place;

  [[nodiscard]] std::string_view Key() const { return key.empty() ? place.Text() : key; }
  // Whether `path` is what was looked up ("/" taken for "\"): at once when it is the view of the
  // sub-folder as it was handed out.
  [[nodiscard]] bool IsFor(std::string_view path) const {
    return (key.empty() && place.IsViewOf(path)) || SameAfterSlashes(path, Key());
  }
  std::shared_ptr<FolderState> parent;
  std::string nativeName;
  UniqueFd fd;
  bool exists = false;
  ReadAheadFolder prepared;  // what the read-ahead has for it, checked against what is there
};

class PosixFolder;

}  // namespace

class PosixFileSystem::Core {
 public:
  Core() = default;
  ~Core() { pending_.reset(); }

  [[nodiscard]] bool FolderExists(std::string_view path) {
    Lookup lookup = Find(path);
    const bool exists = lookup.exists;
    // Only a sub-folder just handed out is kept for the GetFolder that follows; roots are
    // looked up afresh, so a path checked long before a scan is not answered from a stale
    // descriptor.
    if (lookup.parent) pending_ = std::move(lookup);
    return exists;
  }

  [[nodiscard]] std::unique_ptr<iFolder> GetFolder(const std::shared_ptr<Core>& self,
                                                   std::string_view path) {
    return Open(self, Find(path));
  }
  // The sub-folder `parent` handed out last, opened through it.
  [[nodiscard]] SubFolderOpening OpenSubFolder(const std::shared_ptr<Core>& self,
                                               PosixFolder& parent);

  void Register(PosixFolder* folder) { open_.push_back(folder); }
  void ForgetPending() { pending_.reset(); }
  void Unregister(PosixFolder* folder);

  [[nodiscard]] FolderDescriptors& Descriptors() { return descriptors_; }

 private:
  Lookup Find(std::string_view path);
  // The folder `lookup` found, opened; null when it cannot be.
  std::unique_ptr<iFolder> Open(const std::shared_ptr<Core>& self, Lookup lookup);
  void OpenChild(PosixFolder& parent, Lookup& lookup);
  void OpenFromOutside(Lookup& lookup);

 public:
  // The reason the last folder from outside a walk could not be opened, for WhyNotOpened.
  std::string notOpenedKey;
  int notOpenedError = 0;

 private:
  FolderDescriptors descriptors_;   // declared first: outlives the states held below
  std::vector<PosixFolder*> open_;  // folders not yet destroyed, in opening order
  std::optional<Lookup> pending_;
};

namespace {

class PosixFolder final : public iFolder {
 public:
  PosixFolder(std::shared_ptr<PosixFileSystem::Core> core, std::shared_ptr<FolderState> state,
              SpinePosition place, bool empty, ReadAheadFolder prepared = {}, bool pseudo = false)
      : core_(std::move(core)),
        state_(std::move(state)),
        place_(std::move(place)),
        empty_(empty),
        pseudo_(pseudo),
        prepared_(std::move(prepared)) {
    core_->Register(this);
  }
  ~PosixFolder() override { core_->Unregister(this); }
  PosixFolder(const PosixFolder&) = delete;
  PosixFolder& operator=(const PosixFolder&) = delete;

  // Not asked by the scan; kept as a copy once asked.
  [[nodiscard]] const std::string& Path() const override {
    pathCopy_.assign(PathText());
    return pathCopy_;
  }

  [[nodiscard]] bool NextSubFolder(std::string_view& path) override {
    const FolderListing& listing = Listing();
    if (nextSubFolder_ >= listing.subFolders.size()) {
      handedOut_ = false;
      handedOutPlace_ = {};
      return false;
    }
    handedOutName_ = listing.subFolders[nextSubFolder_++];
    // The spine's text past this folder's path is rewritten: a lookup kept from before would no
    // longer find its path there.
    core_->ForgetPending();
    handedOutPlace_ = place_.Child(listing.NameOf(handedOutName_));
    path = handedOutPlace_.Text();
    handedOut_ = true;
    return true;
  }

  // Whether `path` is the path of the sub-folder last handed out ("/" taken for "\"): at once
  // when it is the view that was handed out.
  [[nodiscard]] bool HandsOut(std::string_view path) const {
    if (!handedOut_) return false;
    return handedOutPlace_.IsViewOf(path) || SameAfterSlashes(path, handedOutPlace_.Text());
  }

  // Puts the path of the sub-folder last handed out into `lookup`.
  void PlaceHandedOut(Lookup& lookup) const { lookup.place = handedOutPlace_; }

  [[nodiscard]] SubFolderOpening OpenSubFolder(std::string_view /*handedOut*/) override {
    if (!handedOut_) return {};
    return core_->OpenSubFolder(core_, *this);
  }

  [[nodiscard]] std::size_t SubFolderCountHint() override { return Listing().subFolders.size(); }

  [[nodiscard]] bool StartFiles() override {
    nextFile_ = 0;
    factsCursor_ = 0;
    return Listing().Readable();
  }

  [[nodiscard]] bool NextFile(FileReading& file) override {
    const FolderListing& listing = Listing();
    if (nextFile_ >= listing.files.size()) return false;
    const FolderListing::File& entry = listing.files[nextFile_++];
    const std::string_view native = listing.NameOf(entry.name);
    if (listing.mappedFileNames && NeedsMapping(native)) {
      fileName_ = SystemNameFromNative(native);
      file.name = fileName_;
    } else {
      file.name = native;
    }
    if (entry.readable) {
      file.size = entry.size;
      if (listing.datesConverted) {  // by the read-ahead
        file.dateLastModified = entry.modifiedDate;
        file.dateLastAccessed = entry.accessedDate;
      } else {
        file.dateLastModified = DateFromPosixTime(entry.modifiedSeconds, entry.modifiedNanoseconds);
        file.dateLastAccessed = DateFromPosixTime(entry.accessedSeconds, entry.accessedNanoseconds);
      }
    } else {
      file.size.reset();
      file.dateLastModified.reset();
      file.dateLastAccessed.reset();
    }
    return true;
  }

  [[nodiscard]] std::string FilePath(const FileReading& file) const override {
    return ChildPath(PathText(), file.name);
  }

  [[nodiscard]] std::optional<ParentFolderInfo> ParentFolder() override {
    auto path = ParseSystemPath(PathText());
    if (!path || path->names.empty()) return std::nullopt;  // "\" or a share root
    path->names.pop_back();
    ParentFolderInfo parent{SystemText(*path), FolderKind::Folder};
    if (path->names.empty()) {
      parent.kind = path->share ? FolderKind::ShareRoot : FolderKind::FileSystemRoot;
    } else if (const auto native = posix::NativePath(*path)) {
      const UniqueFd fd(OpenAtPath(*native, kPathFlags));
      if (fd && IsMountRoot(fd.Get())) parent.kind = FolderKind::FileSystemRoot;
    }
    return parent;
  }

  [[nodiscard]] std::optional<EntryFacts> SubFolderFacts() const override {
    if (listing_ == nullptr || !handedOut_) return std::nullopt;
    const EntryFacts* facts = listing_->FactsOf(handedOutName_);
    return facts != nullptr ? std::optional<EntryFacts>(*facts) : std::nullopt;
  }

  [[nodiscard]] std::optional<EntryFacts> FileFacts() const override {
    if (listing_ == nullptr || nextFile_ == 0 || nextFile_ > listing_->files.size()) {
      return std::nullopt;
    }
    const EntryFacts* facts = listing_->FactsOf(listing_->files[nextFile_ - 1].name, factsCursor_);
    return facts != nullptr ? std::optional<EntryFacts>(*facts) : std::nullopt;
  }

  [[nodiscard]] bool OnPseudoFileSystem() const override { return pseudo_; }

  [[nodiscard]] std::optional<EntryFacts> Facts() const override { return facts_; }
  void KeepFacts(const EntryFacts& facts) { facts_ = facts; }

  [[nodiscard]] std::string NativePath() const override {
    if (auto location = LocateSystemPath(PathText())) return std::move(location->native);
    return iFolder::NativePath();
  }

  // The native name of the sub-folder last handed out.
  [[nodiscard]] std::string_view HandedOutName() const { return listing_->NameOf(handedOutName_); }
  [[nodiscard]] const std::shared_ptr<FolderState>& State() const { return state_; }
  [[nodiscard]] const ReadAheadFolder& Prepared() const { return prepared_; }
  [[nodiscard]] std::size_t HandedOutIndex() const { return nextSubFolder_ - 1; }

 private:
  [[nodiscard]] std::string_view PathText() const { return place_.Text(); }

  const FolderListing& Listing() {
    if (listing_ != nullptr) return *listing_;
    if (empty_) return *(listing_ = &ownListing_.emplace());
    if (prepared_.Ready()) return *(listing_ = &prepared_.TakeListing());
    const int fd = core_->Descriptors().DescriptorOf(*state_);
    if (fd < 0) {
      listing_ = &ownListing_.emplace();
      ownListing_->complete = false;
      return *listing_;
    }
    if (!state_->parent && !prepared_) {
      // A root being walked: the read-ahead starts below it.
      prepared_ = ReadAheadFolder::Begin(fd, &IsPseudoFileSystem);
      if (prepared_.Ready()) return *(listing_ = &prepared_.TakeListing());
    }
    listing_ = &ownListing_.emplace(ReadFolderListing(fd, false, true));
    // A folder without sub-folders will never open anything relative to itself.
    if (listing_->subFolders.empty()) core_->Descriptors().ReleaseDescriptor(*state_);
    return *listing_;
  }

  std::shared_ptr<PosixFileSystem::Core> core_;  // declared first: outlives state_
  std::shared_ptr<FolderState> state_;
  SpinePlace place_;  // the folder's path
  mutable std::string pathCopy_;
  bool empty_;
  bool pseudo_;
  const FolderListing* listing_ = nullptr;  // ownListing_ or the read-ahead's, once read
  std::optional<FolderListing> ownListing_;
  std::size_t nextSubFolder_ = 0;
  std::size_t nextFile_ = 0;
  mutable std::size_t factsCursor_ = 0;  // FolderListing::FactsOf of the files, in their order
  bool handedOut_ = false;               // a sub-folder is handed out: handedOutName_
  FolderListing::Name handedOutName_;
  SpinePosition handedOutPlace_;     // its path, on the spine of this folder's path
  std::string fileName_;             // a mapped file name, kept until the next NextFile
  std::optional<EntryFacts> facts_;  // of a root opened while facts are wanted
  // This folder in a read-ahead walk, if it is in one; holds the listing it prepared.
  ReadAheadFolder prepared_;
};

}  // namespace

void PosixFileSystem::Core::Unregister(PosixFolder* folder) {
  if (pending_ && pending_->parent == folder->State()) pending_.reset();
  const auto it = std::find(open_.rbegin(), open_.rend(), folder);
  if (it != open_.rend()) open_.erase(std::next(it).base());
}

Lookup PosixFileSystem::Core::Find(std::string_view path) {
  Lookup lookup;
  if (pending_ && pending_->IsFor(path)) {
    lookup = std::move(*pending_);
    pending_.reset();
    return lookup;
  }
  for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
    if ((*it)->HandsOut(path)) {
      OpenChild(**it, lookup);
      return lookup;
    }
  }
  lookup.key = SlashesToBackslashes(path);
  OpenFromOutside(lookup);
  return lookup;
}

void PosixFileSystem::Core::OpenChild(PosixFolder& parent, Lookup& lookup) {
  pending_.reset();
  lookup.parent = parent.State();
  lookup.nativeName = parent.HandedOutName();
  parent.PlaceHandedOut(lookup);
  // A folder the read-ahead has listed is taken as it was read, without a system call. Its
  // descriptor is opened later only if one of its own sub-folders has to be read here.
  ReadAheadFolder prepared = parent.Prepared().SubFolder(parent.HandedOutIndex());
  if (prepared.Ready() && prepared.Result() == ReadAheadFolder::Outcome::Listed) {
    lookup.exists = true;
    lookup.prepared = std::move(prepared);
    return;
  }
  const int parentFd = descriptors_.DescriptorOf(*lookup.parent);
  if (parentFd < 0) return;
  const char* name = lookup.nativeName.c_str();
  lookup.fd = UniqueFd(descriptors_.OpenGivingBack(
      [&] { return ::openat(parentFd, name, kWalkFlags); }, lookup.parent.get()));
  if (lookup.fd) {
    lookup.exists = true;
    if (prepared.Ready()) lookup.prepared = std::move(prepared);  // checked in GetFolder
  } else if (errno == EACCES) {
    // A folder that exists but may not be read: it exists, yet cannot be opened.
    struct stat info {};
    lookup.exists =
        ::fstatat(parentFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
  }
}

void PosixFileSystem::Core::OpenFromOutside(Lookup& lookup) {
  const auto path = ParseSystemPath(lookup.key);
  if (!path) return;
  lookup.place = SpinePosition::Of(SystemText(*path));
  const auto native = NativePath(*path);
  if (!native) return;
  lookup.fd = UniqueFd(
      descriptors_.OpenGivingBack([&] { return OpenAtPath(*native, kFolderFlags); }, nullptr));
  if (lookup.fd) {
    lookup.exists = true;
    return;
  }
  notOpenedKey = lookup.key;
  notOpenedError = errno;
  if (notOpenedError == EACCES) lookup.exists = IsFolderAtPath(*native);
}

SubFolderOpening PosixFileSystem::Core::OpenSubFolder(const std::shared_ptr<Core>& self,
                                                      PosixFolder& parent) {
  Lookup lookup;
  OpenChild(parent, lookup);
  SubFolderOpening opening;
  opening.exists = lookup.exists;
  if (opening.exists) opening.folder = Open(self, std::move(lookup));
  return opening;
}

std::unique_ptr<iFolder> PosixFileSystem::Core::Open(const std::shared_ptr<Core>& self,
                                                     Lookup lookup) {
  struct stat info {};
  const bool listedAhead = lookup.prepared && !lookup.fd;
  if (listedAhead) {
    info.st_dev = lookup.prepared.Device();
    info.st_ino = lookup.prepared.Inode();
  } else if (!lookup.fd || ::fstat(lookup.fd.Get(), &info) != 0) {
    return nullptr;
  } else {
    lookup.prepared = {};  // the read-ahead did not list it: the folder is read as found now
  }

  auto state = std::make_shared<FolderState>();
  state->descriptors = &descriptors_;
  state->parent = lookup.parent;
  state->nativeName = std::move(lookup.nativeName);
  state->depth = state->parent ? state->parent->depth + 1 : 0;
  state->device = info.st_dev;
  state->inode = info.st_ino;

  const FolderState* parent = state->parent.get();
  // The read-ahead enters neither pseudo file systems nor repeated ancestors: what it listed is
  // neither.
  const bool pseudo = !listedAhead && (parent == nullptr || parent->device != info.st_dev) &&
                      IsPseudoFileSystem(lookup.fd.Get(), info.st_dev);
  bool empty = pseudo;
  const bool mayRepeat = !listedAhead && descriptors_.AnyOpenIs(info.st_dev, info.st_ino);
  for (const FolderState* up = parent; up != nullptr && !empty && mayRepeat;
       up = up->parent.get()) {
    empty = up->device == info.st_dev && up->inode == info.st_ino;  // a bind-mount loop
  }
  descriptors_.Remember(*state);
  if (!empty && lookup.fd) descriptors_.Adopt(*state, lookup.fd.Release());
  auto folder = std::make_unique<PosixFolder>(self, std::move(state), std::move(lookup.place),
                                              empty, std::move(lookup.prepared), pseudo);
  // A sub-folder's facts are its parent's listing's; a root's are read here, for an export.
  if (parent == nullptr && EntryFactsWanted()) folder->KeepFacts(FactsFromStat(info));
  return folder;
}

// ---- the service --------------------------------------------------------------------------

PosixFileSystem::PosixFileSystem() : core_(std::make_shared<Core>()) {}

PosixFileSystem::~PosixFileSystem() = default;

bool PosixFileSystem::FolderExists(std::string_view path) { return core_->FolderExists(path); }

std::unique_ptr<iFolder> PosixFileSystem::GetFolder(std::string_view path) {
  return core_->GetFolder(core_, path);
}

std::string PosixFileSystem::WhyNotOpened(std::string_view path) {
  if (core_->notOpenedError == 0 || !SameAfterSlashes(path, core_->notOpenedKey)) return {};
  return std::strerror(core_->notOpenedError);
}

std::string PosixFileSystem::AbsolutePath(std::string_view path) {
  const std::string text = SlashesToBackslashes(TrimSpaces(path));
  if (text.empty() || text.starts_with('\\')) return std::string(path);
  const auto lexical = ParseSystemPath(text);
  return lexical ? SystemText(*lexical) : std::string(path);
}

std::optional<DriveSpace> PosixFileSystem::GetDrive(std::string_view path) {
  const auto lexical = ParseSystemPath(path);
  if (!lexical) return std::nullopt;
  const auto native = NativePath(*lexical);
  if (!native) return std::nullopt;
  const UniqueFd fd(OpenAtPath(*native, kPathFlags));
  if (!fd) return std::nullopt;
  // "\" and a share root always hold a drive; below them only the root of a mount does.
  if (!lexical->names.empty() && !IsMountRoot(fd.Get())) return std::nullopt;
  struct statvfs info {};
  if (::fstatvfs(fd.Get(), &info) != 0) return std::nullopt;
  DriveSpace drive;
  drive.freeSpace = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  drive.totalSize = static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize;
  // File systems that make inodes as they go (btrfs) say 0 of them.
  if (info.f_files > 0 && info.f_files >= info.f_ffree) {
    drive.usedEntries = static_cast<std::uint64_t>(info.f_files - info.f_ffree);
  }
  return drive;
}

}  // namespace bramblet
