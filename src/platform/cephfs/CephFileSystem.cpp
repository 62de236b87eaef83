// SPDX-License-Identifier: MIT
#include "platform/cephfs/CephFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/FolderListing.h"
#include "platform/NameMapping.h"
#include "platform/Thread.h"
#include "platform/UniqueFd.h"
#include "platform/posix/Mounts.h"
#include "platform/posix/NativePaths.h"

namespace bramblet {
namespace {

// statfs(2)'s types of the kernel client and of every FUSE file system (ceph-fuse among them).
constexpr long kCephMagic = 0x00c36400;
constexpr long kFuseMagic = 0x65735546;

// The numbers the attributes hold as text: bytes as a whole number, the change date as
// "seconds.nanoseconds".
std::optional<std::uint64_t> ParseWhole(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> ParseChangeDate(std::string_view text) {
  const auto dot = text.find('.');
  std::int64_t seconds = 0;
  const std::string_view whole = text.substr(0, dot);
  const auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
  if (error != std::errc() || end != whole.data() + whole.size()) return std::nullopt;
  std::int64_t nanoseconds = 0;
  if (dot != std::string_view::npos) {
    std::string_view fraction = text.substr(dot + 1, 9);
    for (std::size_t i = 0; i < 9; ++i) {
      const char c = i < fraction.size() ? fraction[i] : '0';
      if (c < '0' || c > '9') return std::nullopt;
      nanoseconds = nanoseconds * 10 + (c - '0');
    }
  }
  // A folder nothing was ever changed in reads 0: no date seen.
  if (seconds == 0 && nanoseconds == 0) return std::nullopt;
  return DateFromPosixTime(seconds, nanoseconds);
}

// The value of one attribute of `path` (links not followed), as text; none when it cannot be read.
std::optional<std::string> Attribute(const char* path, const char* name) {
  char text[64];
  const ssize_t got = ::lgetxattr(path, name, text, sizeof text);
  if (got <= 0) return std::nullopt;
  return std::string(text, static_cast<std::size_t>(got));
}

// The totals of the folder at `path`; none when its bytes cannot be read (not a CephFS folder).
std::optional<FolderTotals> ReadTotals(const char* path) {
  const auto bytes = Attribute(path, "ceph.dir.rbytes");
  if (!bytes) return std::nullopt;
  const auto value = ParseWhole(*bytes);
  if (!value) return std::nullopt;
  FolderTotals totals;
  totals.bytes = *value;
  if (const auto changed = Attribute(path, "ceph.dir.rctime")) {
    totals.dateLastChanged = ParseChangeDate(*changed);
  }
  return totals;
}

// The path by which the entry `name` of the folder open at `fd` is read without building its
// native path (which may exceed the system's path-length limit).
std::string EntryPath(int fd, std::string_view name) {
  std::string path = "/proc/self/fd/" + std::to_string(fd) + "/";
  path.append(name);
  return path;
}

class CephTotalsFolder final : public iTotalsFolder {
 public:
  CephTotalsFolder(std::string path, UniqueFd fd, FolderTotals totals)
      : path_(std::move(path)), fd_(std::move(fd)), totals_(totals) {}

  [[nodiscard]] const std::string& Path() const override { return path_; }
  [[nodiscard]] const FolderTotals& Totals() const override { return totals_; }

  [[nodiscard]] bool NextSubFolder(std::string_view& name,
                                   std::optional<FolderTotals>& totals) override {
    if (!listed_) List();
    if (next_ >= names_.size()) return false;
    totals = subTotals_[next_];
    shown_ = SystemNameFromNative(names_[next_++]);
    name = shown_;
    return true;
  }

  [[nodiscard]] std::optional<ParentFolderInfo> ParentFolder() override {
    auto path = posix::ParseSystemPath(path_);
    if (!path || path->names.empty()) return std::nullopt;  // "\" or a share root
    path->names.pop_back();
    ParentFolderInfo parent{posix::SystemText(*path), FolderKind::Folder};
    if (path->names.empty()) {
      parent.kind = path->share ? FolderKind::ShareRoot : FolderKind::FileSystemRoot;
    } else if (const auto native = posix::NativePath(*path)) {
      const UniqueFd fd(::open(native->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (fd && posix::IsMountRoot(fd.Get())) parent.kind = FolderKind::FileSystemRoot;
    }
    return parent;
  }

 private:
  // The names of the sub-folders, native and sorted: one listing of the folder, which only
  // tells folders from the rest (the listing's types; fstatat for an entry of unknown type).
  void List() {
    listed_ = true;
    const int copy = ::fcntl(fd_.Get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return;
    DIR* folder = ::fdopendir(copy);
    if (folder == nullptr) {
      ::close(copy);
      return;
    }
    while (const dirent* entry = ::readdir(folder)) {
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      bool isFolder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat info {};
        isFolder =
            ::fstatat(fd_.Get(), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
      }
      if (isFolder) names_.emplace_back(name);
    }
    ::closedir(folder);
    std::sort(names_.begin(), names_.end(),
              [](const std::string& a, const std::string& b) { return FolderNameLess(a, b); });
    ReadSubFolderTotals();
  }

  // Each sub-folder's totals cost a round trip to the metadata server, which answers several at
  // once: a level of many sub-folders is read by a few threads together (about four times as
  // fast on one metadata server). They touch nothing but this folder's descriptor and their own
  // slots.
  void ReadSubFolderTotals() {
    subTotals_.assign(names_.size(), std::nullopt);
    const auto readOne = [this](std::size_t i) {
      subTotals_[i] = ReadTotals(EntryPath(fd_.Get(), names_[i]).c_str());
    };
    const std::size_t helpers = std::min<std::size_t>(kMostReaders - 1, names_.size() / 8);
    if (helpers == 0) {
      for (std::size_t i = 0; i < names_.size(); ++i) readOne(i);
      return;
    }
    std::atomic<std::size_t> next{0};
    const auto work = [&next, &readOne, this] {
      for (std::size_t i; (i = next.fetch_add(1)) < names_.size();) readOne(i);
    };
    // A thread the system refuses leaves its share to the others and to this one.
    std::vector<Thread> readers(helpers);
    for (Thread& reader : readers) {
      if (!reader.Start("ceph-totals", work)) break;
    }
    work();
    for (Thread& reader : readers) reader.Join();
  }

  static constexpr std::size_t kMostReaders = 8;

  std::string path_;
  UniqueFd fd_;
  FolderTotals totals_;
  bool listed_ = false;
  std::vector<std::string> names_;
  std::vector<std::optional<FolderTotals>> subTotals_;
  std::size_t next_ = 0;
  std::string shown_;
};

}  // namespace

bool CephTotalsAllowed() {
  const char* setting = std::getenv("BRAMBLET_CEPH_RSTATS");
  return setting == nullptr || std::string_view(setting) != "0";
}

std::unique_ptr<iTotalsFolder> CephFileSystem::GetTotalsFolder(std::string_view path) {
  if (!CephTotalsAllowed()) return nullptr;
  const auto location = LocateSystemPath(path);
  if (!location) return nullptr;
  UniqueFd fd(::open(location->native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  if (!fd) return nullptr;
  struct statfs kind {};
  if (::fstatfs(fd.Get(), &kind) != 0) return nullptr;
  // Only the two clients' file systems are asked; of FUSE file systems, ceph-fuse's alone answers.
  if (kind.f_type != kCephMagic && kind.f_type != kFuseMagic) return nullptr;
  const auto totals = ReadTotals(EntryPath(fd.Get(), ".").c_str());
  if (!totals) return nullptr;
  return std::make_unique<CephTotalsFolder>(location->reported, std::move(fd), *totals);
}

}  // namespace bramblet
