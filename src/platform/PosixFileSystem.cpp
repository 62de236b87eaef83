// SPDX-License-Identifier: MIT
// The POSIX file-system service.
//
// How a scan reaches the disk: the root is opened by its native path (following links). Every
// folder is read once, lazily, into a FolderListing. A sub-folder handed out by NextSubFolder is
// then looked up by the caller (FolderExists, GetFolder) while its parent stays open; that lookup
// recognises the path as the one just handed out and opens the name relative to the parent's
// descriptor without following links, so no full path is resolved again below the root and
// nesting deeper than PATH_MAX works. The descriptor opened by FolderExists is kept for the
// GetFolder that follows, so each folder is resolved once.
//
// Open folders form chains (FolderState, parent first). Descriptors stay bounded however deep a
// chain grows: the first levels keep theirs while open, deeper levels share a pool closed least
// recently used first (both at most 128, and an eighth of the process's limit of descriptors
// where that is lower), and a level that lost its descriptor gets it back by opening names down
// from the nearest ancestor that still holds one (checking device and inode on the way, so a
// folder replaced meanwhile is not mistaken for the one that was listed). When an open fails for
// want of descriptors (the process's limit, or the system's), the service gives back the ones it
// keeps, least recently used first, then the read-ahead's, and opens again: a folder that can be
// read is never shown empty for that.
#include "platform/PosixFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <libmount/libmount.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/Clock.h"
#include "platform/ReadAhead.h"
#include "platform/Text.h"

namespace bramblet {
namespace {

constexpr std::string_view kPrivateBackslash = "\xEF\x81\x9C";  // U+F05C
constexpr std::string_view kPrivateSpace = "\xEF\x80\xA0";      // U+F020

constexpr std::size_t kKeptDepth = 128;
constexpr std::size_t kPooledFds = 128;

// The process's limit of open descriptors now.
std::size_t DescriptorLimit() {
  struct rlimit value {};
  if (::getrlimit(RLIMIT_NOFILE, &value) != 0 || value.rlim_cur == RLIM_INFINITY) {
    return std::size_t{1} << 20;
  }
  return static_cast<std::size_t>(value.rlim_cur);
}

// kKeptDepth or kPooledFds, or an eighth of the limit where that is lower, at least one.
std::size_t WithinLimit(std::size_t most) {
  return std::clamp<std::size_t>(DescriptorLimit() / 8, 1, most);
}

bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int kWalkFlags = kFolderFlags | O_NOFOLLOW;
constexpr int kPathFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.Release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  [[nodiscard]] int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// ---- names and paths ----------------------------------------------------------------------

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool NeedsMapping(std::string_view nativeName) {
  return nativeName.find('\\') != std::string_view::npos ||
         (!nativeName.empty() && nativeName.back() == ' ');
}

std::string ChildPath(std::string_view folderPath, std::string_view systemName) {
  std::string path(folderPath);
  path.reserve(folderPath.size() + 1 + systemName.size());
  if (path != "\\") path += '\\';
  path += systemName;
  return path;
}

// A path after lexical normalisation: the share (if any) and the native names below the root.
struct LexicalPath {
  bool share = false;
  std::string server;     // system text, as given
  std::string shareName;  // system text, as given
  std::vector<std::string> names;
};

void AppendName(LexicalPath& path, std::string_view systemName) {
  if (systemName.empty() || systemName == ".") return;
  if (systemName == "..") {
    if (!path.names.empty()) path.names.pop_back();
    return;
  }
  path.names.push_back(NativeNameFromSystem(systemName));
}

void AppendNames(LexicalPath& path, std::string_view text, char separator) {
  while (!text.empty()) {
    const auto end = text.find(separator);
    AppendName(path, text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

std::optional<LexicalPath> ParseSystemPath(std::string_view input) {
  const std::string text = SlashesToBackslashes(input);
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  std::string_view rest = text;
  LexicalPath path;
  const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (rest.starts_with("\\\\")) {
    rest.remove_prefix(2);
    const auto serverEnd = rest.find('\\');
    if (serverEnd == std::string_view::npos) return std::nullopt;
    path.share = true;
    path.server = rest.substr(0, serverEnd);
    rest.remove_prefix(serverEnd + 1);
    const auto shareEnd = rest.find('\\');
    path.shareName = rest.substr(0, shareEnd);
    rest = shareEnd == std::string_view::npos ? std::string_view() : rest.substr(shareEnd + 1);
    if (path.server.empty() || path.shareName.empty()) return std::nullopt;
  } else if (rest.size() >= 2 && isLetter(rest[0]) && rest[1] == ':') {
    return std::nullopt;  // a drive letter names no folder here
  } else if (rest[0] != '\\') {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return std::nullopt;
    // The working folder is native text: its names are taken as they are.
    std::string_view native(cwd);
    while (!native.empty()) {
      const auto end = native.find('/');
      const auto name = native.substr(0, end);
      if (!name.empty()) path.names.emplace_back(name);
      if (end == std::string_view::npos) break;
      native.remove_prefix(end + 1);
    }
    std::free(cwd);
  }
  AppendNames(path, rest, '\\');
  return path;
}

std::string SystemText(const LexicalPath& path) {
  std::string text;
  if (path.share) text = "\\\\" + path.server + "\\" + path.shareName;
  for (const auto& name : path.names) {
    text += '\\';
    text += SystemNameFromNative(name);
  }
  if (text.empty()) text = "\\";
  return text;
}

// ---- mount table --------------------------------------------------------------------------

// Calls `visit` for each mounted file system until it returns true.
void ForEachMount(const std::function<bool(libmnt_fs*)>& visit) {
  libmnt_table* table = mnt_new_table_from_file("/proc/self/mountinfo");
  if (table == nullptr) return;
  if (libmnt_iter* iter = mnt_new_iter(MNT_ITER_FORWARD)) {
    libmnt_fs* fs = nullptr;
    while (mnt_table_next_fs(table, iter, &fs) == 0) {
      if (visit(fs)) break;
    }
    mnt_free_iter(iter);
  }
  mnt_unref_table(table);
}

std::optional<std::string> FindShareMount(std::string_view server, std::string_view share) {
  std::optional<std::string> found;
  ForEachMount([&](libmnt_fs* fs) {
    const char* source = mnt_fs_get_source(fs);
    const char* type = mnt_fs_get_fstype(fs);
    const char* target = mnt_fs_get_target(fs);
    if (source == nullptr || target == nullptr) return false;
    if (!MountSourceIsShare(source, type != nullptr ? type : "", server, share)) return false;
    found = target;
    return true;
  });
  if (found) return found;

  // A desktop's GVFS keeps one folder per share below the user's FUSE mount.
  const std::string gvfs = "/run/user/" + std::to_string(::getuid()) + "/gvfs";
  if (DIR* dir = ::opendir(gvfs.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (GvfsNameIsShare(entry->d_name, server, share)) {
        found = gvfs + "/" + entry->d_name;
        break;
      }
    }
    ::closedir(dir);
  }
  return found;
}

std::string FileSystemTypeOfDevice(dev_t device) {
  std::string type;
  ForEachMount([&](libmnt_fs* fs) {
    if (mnt_fs_get_devno(fs) != device) return false;
    if (const char* name = mnt_fs_get_fstype(fs)) type = name;
    return true;
  });
  return type;
}

bool IsMountRoot(int fd) {
  struct statx info {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO, &info) == 0 &&
      (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  // Kernels before 5.8: a mount root differs from its parent in device, or is its own parent.
  struct stat self {};
  struct stat up {};
  if (::fstat(fd, &self) != 0 || ::fstatat(fd, "..", &up, 0) != 0) return false;
  return self.st_dev != up.st_dev || self.st_ino == up.st_ino;
}

// ---- native paths -------------------------------------------------------------------------

std::optional<std::string> NativePath(const LexicalPath& path) {
  std::string native;
  if (path.share) {
    auto mount = FindShareMount(path.server, path.shareName);
    if (!mount) return std::nullopt;
    native = std::move(*mount);
    if (!native.empty() && native.back() == '/') native.pop_back();
  }
  for (const auto& name : path.names) {
    native += '/';
    native += name;
  }
  if (native.empty()) native = "/";
  return native;
}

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

// ---- listing ------------------------------------------------------------------------------

constexpr std::size_t kListingBufferSize = 16 * 1024;

bool AddName(FolderListing& listing, std::string_view name, FolderListing::Name& out) {
  if (listing.names.size() + name.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  out.offset = static_cast<std::uint32_t>(listing.names.size());
  out.length = static_cast<std::uint32_t>(name.size());
  listing.names.append(name);
  return true;
}

EntryFacts FactsFromStat(const struct stat& info) {
  EntryFacts facts;
  facts.allocated = static_cast<std::uint64_t>(info.st_blocks) * 512;
  facts.device = info.st_dev;
  facts.inode = info.st_ino;
  facts.links = info.st_nlink;
  facts.size = static_cast<std::uint64_t>(info.st_size);
  facts.modifiedSeconds = info.st_mtim.tv_sec;
  facts.accessedSeconds = info.st_atim.tv_sec;
  facts.regular = S_ISREG(info.st_mode) || S_ISDIR(info.st_mode);
  return facts;
}

std::atomic<bool> entryFactsWanted{false};

void SetReadings(FolderListing::File& file, const struct stat& info) {
  file.readable = true;
  file.size = static_cast<std::uint64_t>(info.st_size);
  file.modifiedSeconds = info.st_mtim.tv_sec;
  file.modifiedNanoseconds = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
  file.accessedSeconds = info.st_atim.tv_sec;
  file.accessedNanoseconds = static_cast<std::uint32_t>(info.st_atim.tv_nsec);
}

}  // namespace

// ---- public helpers -----------------------------------------------------------------------

// Mounts that hold no disk space and must not be walked: /proc/kcore alone claims 128 TB.
bool IsPseudoFileSystem(int fd, dev_t device) {
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0) return false;
  switch (static_cast<std::uint32_t>(info.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case PSTOREFS_MAGIC:
    case BPF_FS_MAGIC:
    case 0x62656570:  // configfs
    case 0x65735543:  // fusectl
    case 0x19800202:  // mqueue
    case HUGETLBFS_MAGIC:
    case BINFMTFS_MAGIC:
    case EFIVARFS_MAGIC:
    case AUTOFS_SUPER_MAGIC:
    case 0x67596969:  // rpc_pipefs
    case NSFS_MAGIC:
      return true;
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
      // devtmpfs reports the magic of the tmpfs or ramfs it is built on; only the mount table
      // tells it apart.
      return FileSystemTypeOfDevice(device) == "devtmpfs";
    default:
      return false;
  }
}

namespace {
// ChildPath of a native name, written over `path` (whose storage is reused).
void SetChildPath(std::string& path, std::string_view folderPath, std::string_view nativeName) {
  path.assign(folderPath);
  if (folderPath != "\\") path += '\\';
  if (NeedsMapping(nativeName)) {
    path += SystemNameFromNative(nativeName);
  } else {
    path += nativeName;
  }
}
}  // namespace

std::string SystemNameFromNative(std::string_view nativeName) {
  if (!NeedsMapping(nativeName)) return std::string(nativeName);
  const bool trailingSpace = nativeName.back() == ' ';
  if (trailingSpace) nativeName.remove_suffix(1);
  std::string name;
  name.reserve(nativeName.size() + 8);
  for (const char c : nativeName) {
    if (c == '\\') {
      name += kPrivateBackslash;
    } else {
      name += c;
    }
  }
  if (trailingSpace) name += kPrivateSpace;
  return name;
}

std::string NativeNameFromSystem(std::string_view systemName) {
  std::string name;
  name.reserve(systemName.size());
  for (std::size_t pos = 0; pos < systemName.size();) {
    const auto rest = systemName.substr(pos);
    if (rest.starts_with(kPrivateBackslash)) {
      name += '\\';
      pos += kPrivateBackslash.size();
    } else if (rest.starts_with(kPrivateSpace)) {
      name += ' ';
      pos += kPrivateSpace.size();
    } else {
      name += systemName[pos++];
    }
  }
  return name;
}

bool FolderNameLess(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(FoldAscii(a[i]));
    const auto y = static_cast<unsigned char>(FoldAscii(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;  // char_traits<char> compares as unsigned bytes
}

bool MountSourceIsShare(std::string_view source, std::string_view fsType, std::string_view server,
                        std::string_view share) {
  std::string_view host, name;
  if (source.starts_with("//")) {
    source.remove_prefix(2);
    const auto slash = source.find('/');
    if (slash == std::string_view::npos) return false;
    host = source.substr(0, slash);
    name = source.substr(slash + 1);
  } else if (fsType == "nfs" || fsType == "nfs4") {
    const auto colon = source.find(":/");
    if (colon == std::string_view::npos) return false;
    host = source.substr(0, colon);
    name = source.substr(colon + 2);
  } else {
    return false;
  }
  if (name.ends_with('/')) name.remove_suffix(1);
  if (name.find('/') != std::string_view::npos) return false;  // a folder below the share
  return !host.empty() && !name.empty() && EqualsIgnoringAsciiCase(host, server) &&
         EqualsIgnoringAsciiCase(name, share);
}

bool GvfsNameIsShare(std::string_view folderName, std::string_view server, std::string_view share) {
  constexpr std::string_view kPrefix = "smb-share:";
  if (!folderName.starts_with(kPrefix)) return false;
  folderName.remove_prefix(kPrefix.size());
  std::optional<std::string_view> host, name;
  while (!folderName.empty()) {
    const auto end = folderName.find(',');
    const auto field = folderName.substr(0, end);
    if (field.starts_with("server=")) host = field.substr(7);
    if (field.starts_with("share=")) name = field.substr(6);
    if (end == std::string_view::npos) break;
    folderName.remove_prefix(end + 1);
  }
  return host && name && EqualsIgnoringAsciiCase(*host, server) &&
         EqualsIgnoringAsciiCase(*name, share);
}

namespace {
// Files one entry under its name; false when the names no longer fit the listing's offsets.
// "." and "..": in every listing, never an entry of it.
bool IsDots(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

bool AddEntry(FolderListing& listing, int folderFd, const dirent64& entry) {
  if (IsDots(entry.d_name)) return true;
  const std::string_view name(entry.d_name);
  struct stat info {};
  bool stated = false;
  bool folder = entry.d_type == DT_DIR;
  const bool wantFacts = entryFactsWanted.load(std::memory_order_relaxed);
  if (!folder || wantFacts) {
    stated = ::fstatat(folderFd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (!folder) folder = stated && S_ISDIR(info.st_mode);
  }
  if (stated && wantFacts) {
    listing.facts.push_back({static_cast<std::uint32_t>(listing.names.size()), FactsFromStat(info)});
  }
  if (folder) {
    FolderListing::Name stored;
    if (!AddName(listing, name, stored)) return false;
    listing.subFolders.push_back(stored);
    return true;
  }
  FolderListing::File file;
  if (!AddName(listing, name, file.name)) return false;
  if (stated) SetReadings(file, info);
  listing.files.push_back(file);
  if (NeedsMapping(name)) listing.mappedFileNames = true;
  return true;
}
}  // namespace

// Room for `more` items beyond the current ones: exactly that for a folder read in one piece,
// and at least twice the room there was for one read in many, so that a huge folder is not
// copied over once per piece.
template <typename Container>
void ReserveMore(Container& items, std::size_t more) {
  const std::size_t wanted = items.size() + more;
  if (wanted > items.capacity()) items.reserve(std::max(wanted, 2 * items.capacity()));
}

const EntryFacts* FolderListing::FactsOf(Name name) const {
  const auto it = std::lower_bound(
      facts.begin(), facts.end(), name.offset,
      [](const Facts& entry, std::uint32_t offset) { return entry.nameOffset < offset; });
  return it != facts.end() && it->nameOffset == name.offset ? &it->facts : nullptr;
}

std::optional<NativeLocation> LocateSystemPath(std::string_view path) {
  const auto lexical = ParseSystemPath(path);
  if (!lexical) return std::nullopt;
  auto native = NativePath(*lexical);
  if (!native) return std::nullopt;
  return NativeLocation{std::move(*native), SystemText(*lexical)};
}

FolderListing ReadFolderListing(int folderFd, bool freshlyOpened) {
  FolderListing listing;
  thread_local const std::unique_ptr<char[]> buffer(new char[kListingBufferSize]);
  bool reading = freshlyOpened || ::lseek(folderFd, 0, SEEK_SET) == 0;
  listing.complete = reading;
  while (reading) {
    const ssize_t filled = ::getdents64(folderFd, buffer.get(), kListingBufferSize);
    if (filled == 0) break;
    if (filled < 0) {
      if (errno == EINTR) continue;
      listing.complete = false;
      break;
    }
    // Room for every entry of this piece at once: a folder costs a few allocations, not one
    // per doubling.
    std::size_t entries = 0, folders = 0, nameBytes = 0;
    for (ssize_t offset = 0; offset < filled;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer.get() + offset);
      offset += entry->d_reclen;
      if (IsDots(entry->d_name)) continue;
      ++entries;
      nameBytes += std::strlen(entry->d_name);
      if (entry->d_type == DT_DIR) ++folders;
    }
    ReserveMore(listing.names, nameBytes);
    if (entries != folders) ReserveMore(listing.files, entries - folders);
    if (folders != 0) ReserveMore(listing.subFolders, folders);
    for (ssize_t offset = 0; offset < filled && reading;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer.get() + offset);
      offset += entry->d_reclen;
      reading = AddEntry(listing, folderFd, *entry);
    }
    if (!reading) listing.complete = false;
  }
  std::sort(listing.subFolders.begin(), listing.subFolders.end(),
            [&listing](FolderListing::Name a, FolderListing::Name b) {
              return FolderNameLess(listing.NameOf(a), listing.NameOf(b));
            });
  return listing;
}

// ---- open folders -------------------------------------------------------------------------

namespace {

// The paths of a chain of open folders in one text: each folder's path is a prefix of it, so a
// chain of n open folders keeps one path, the deepest one's, rather than n ever longer ones. The
// prefix of a folder on it never changes while the folder is open: the text is cut back and
// extended only by its deepest user, and a folder that is not the deepest and opens a sub-folder
// first moves to a text of its own.
struct PathSpine {
  std::string text;
  std::vector<std::size_t> users;  // the path lengths of the open folders on it, ascending
};

// One open folder in a chain. Held by its PosixFolder and by the states of its open children,
// so a chain stays intact whatever order its folders are closed in.
struct FolderState {
  PosixFileSystem::Core* core = nullptr;  // non-owning; the folders keep the core alive
  std::shared_ptr<FolderState> parent;    // the open folder this one was opened relative to
  std::string nativeName;                 // name within `parent`
  std::size_t depth = 0;
  dev_t device = 0;
  ino_t inode = 0;
  int fd = -1;
  bool pooled = false;  // the descriptor counts against the shared pool
  std::uint64_t lastUse = 0;

  ~FolderState();
};

// A folder lookup: the answer of FolderExists and what GetFolder opens.
struct Lookup {
  std::string key;  // the path asked for, "/" turned into "\"; empty: the reported path
  // The folder's path as the service reports it: the first `pathBytes` of the spine's text.
  std::shared_ptr<PathSpine> spine;
  std::size_t pathBytes = 0;

  [[nodiscard]] std::string_view Key() const {
    if (!key.empty() || !spine) return key;
    return std::string_view(spine->text).substr(0, pathBytes);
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
  Core() : keptDepth_(WithinLimit(kKeptDepth)), pooledFds_(WithinLimit(kPooledFds)) {}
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
                                                   std::string_view path);

  void Register(PosixFolder* folder) { open_.push_back(folder); }
  // The folders (device, inode) of every open folder state, counted, so that the check for a
  // folder repeating one of its ancestors walks the ancestors only when one may.
  void Remember(const FolderState& state) { ++identities_[{state.device, state.inode}]; }
  void Forget(const FolderState& state) {
    const auto it = identities_.find({state.device, state.inode});
    if (it != identities_.end() && --it->second == 0) identities_.erase(it);
  }
  [[nodiscard]] bool AnyOpenIs(dev_t device, ino_t inode) const {
    return identities_.contains({device, inode});
  }
  void Unregister(PosixFolder* folder);

  // The folder's descriptor, reopened by names from its nearest holding ancestor when the pool
  // closed it. -1 when the folder cannot be reached any more.
  [[nodiscard]] int DescriptorOf(FolderState& state);
  void ReleaseDescriptor(FolderState& state);

 private:
  Lookup Find(std::string_view path);
  void OpenChild(PosixFolder& parent, Lookup& lookup);
  void OpenFromOutside(Lookup& lookup);
  void Adopt(FolderState& state, int fd);
  void Touch(FolderState& state) { state.lastUse = ++useClock_; }
  void TrimPool();
  // Calls `open` (an open(2) of some kind) until it succeeds or fails for another reason than
  // a want of descriptors, giving kept ones back in between; `inUse` holds the descriptor that
  // `open` opens relative to, if any, and keeps it.
  template <typename Open>
  int OpenGivingBack(const Open& open, const FolderState* inUse);
  // Closes the least recently used descriptor kept for a folder that is not a root and not
  // `inUse`; false when there is none.
  bool GiveBackOne(const FolderState* inUse);

  const std::size_t keptDepth_;     // levels that keep their descriptors while open
  const std::size_t pooledFds_;     // descriptors shared by the deeper levels
  std::vector<PosixFolder*> open_;  // folders not yet destroyed, in opening order
  std::vector<FolderState*> pool_;  // states at keptDepth_ or deeper that hold a descriptor
  std::vector<FolderState*> holders_;  // every state that holds a descriptor
  bool waitedInVain_ = false;          // the last wait for a descriptor found none
  std::uint64_t useClock_ = 0;
  std::optional<Lookup> pending_;
  struct IdentityHash {
    std::size_t operator()(const std::pair<dev_t, ino_t>& id) const {
      return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.second) * 0x9E3779B97F4A7C15ull ^
                                        static_cast<std::uint64_t>(id.first));
    }
  };
  std::unordered_map<std::pair<dev_t, ino_t>, std::size_t, IdentityHash> identities_;
};

namespace {

FolderState::~FolderState() {
  if (core != nullptr) {
    core->ReleaseDescriptor(*this);
    core->Forget(*this);
  }
  // Release the ancestors this state alone kept alive without recursing once per level.
  std::shared_ptr<FolderState> up = std::move(parent);
  while (up && up.use_count() == 1) {
    std::shared_ptr<FolderState> next = std::move(up->parent);
    up.reset();
    up = std::move(next);
  }
}

class PosixFolder final : public iFolder {
 public:
  PosixFolder(std::shared_ptr<PosixFileSystem::Core> core, std::shared_ptr<FolderState> state,
              std::shared_ptr<PathSpine> spine, std::size_t pathBytes, bool empty,
              ReadAheadFolder prepared = {}, bool pseudo = false)
      : core_(std::move(core)),
        state_(std::move(state)),
        spine_(std::move(spine)),
        pathBytes_(pathBytes),
        empty_(empty),
        pseudo_(pseudo),
        prepared_(std::move(prepared)) {
    spine_->users.push_back(pathBytes_);
    core_->Register(this);
  }
  ~PosixFolder() override {
    core_->Unregister(this);
    LeaveSpine();
  }
  PosixFolder(const PosixFolder&) = delete;
  PosixFolder& operator=(const PosixFolder&) = delete;

  // Not asked by the scan; kept as a copy once asked.
  [[nodiscard]] const std::string& Path() const override {
    pathCopy_.assign(PathText());
    return pathCopy_;
  }

  [[nodiscard]] bool NextSubFolder(std::string& path) override {
    const FolderListing& listing = Listing();
    if (nextSubFolder_ >= listing.subFolders.size()) {
      handedOut_ = false;
      return false;
    }
    handedOutName_ = listing.subFolders[nextSubFolder_++];
    SetChildPath(path, PathText(), listing.NameOf(handedOutName_));
    handedOut_ = true;
    return true;
  }

  // Whether `path` is the path of the sub-folder last handed out ("/" taken for "\").
  [[nodiscard]] bool HandsOut(std::string_view path) const {
    if (!handedOut_) return false;
    const std::string_view own = PathText();
    const std::size_t separator = own == "\\" ? 0 : 1;
    if (path.size() <= own.size() + separator) return false;
    if (separator == 1 && path[own.size()] != '\\' && path[own.size()] != '/') return false;
    if (!SameAfterSlashes(path.substr(0, own.size()), own)) return false;
    const std::string_view native = HandedOutName();
    const std::string_view name = path.substr(own.size() + separator);
    return NeedsMapping(native) ? SameAfterSlashes(name, SystemNameFromNative(native))
                                : SameAfterSlashes(name, native);
  }

  // Puts the path of the sub-folder last handed out into `lookup`: on this folder's spine when
  // it is the deepest folder there, otherwise on a spine of its own first.
  void PlaceHandedOut(Lookup& lookup) {
    if (spine_->users.back() != pathBytes_) {
      auto own = std::make_shared<PathSpine>();
      own->text.assign(PathText());
      LeaveSpine();
      spine_ = std::move(own);
      spine_->users.push_back(pathBytes_);
    }
    std::string& text = spine_->text;
    text.resize(pathBytes_);
    const std::string_view native = HandedOutName();
    if (text != "\\") text += '\\';
    if (NeedsMapping(native)) {
      text += SystemNameFromNative(native);
    } else {
      text += native;
    }
    lookup.spine = spine_;
    lookup.pathBytes = text.size();
  }

  [[nodiscard]] std::size_t SubFolderCountHint() override { return Listing().subFolders.size(); }

  [[nodiscard]] bool StartFiles() override {
    nextFile_ = 0;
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
    } else if (const auto native = NativePath(*path)) {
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
    const EntryFacts* facts = listing_->FactsOf(listing_->files[nextFile_ - 1].name);
    return facts != nullptr ? std::optional<EntryFacts>(*facts) : std::nullopt;
  }

  [[nodiscard]] bool OnPseudoFileSystem() const override { return pseudo_; }

  // The native name of the sub-folder last handed out.
  [[nodiscard]] std::string_view HandedOutName() const { return listing_->NameOf(handedOutName_); }
  [[nodiscard]] const std::shared_ptr<FolderState>& State() const { return state_; }
  [[nodiscard]] const ReadAheadFolder& Prepared() const { return prepared_; }
  [[nodiscard]] std::size_t HandedOutIndex() const { return nextSubFolder_ - 1; }

 private:
  [[nodiscard]] std::string_view PathText() const {
    return std::string_view(spine_->text).substr(0, pathBytes_);
  }
  void LeaveSpine() {
    std::vector<std::size_t>& users = spine_->users;
    const auto it = std::find(users.rbegin(), users.rend(), pathBytes_);
    if (it != users.rend()) users.erase(std::next(it).base());
  }

  const FolderListing& Listing() {
    if (listing_ != nullptr) return *listing_;
    if (empty_) return *(listing_ = &ownListing_.emplace());
    if (prepared_.Ready()) return *(listing_ = &prepared_.TakeListing());
    const int fd = core_->DescriptorOf(*state_);
    if (fd < 0) {
      listing_ = &ownListing_.emplace();
      ownListing_->complete = false;
      return *listing_;
    }
    if (!state_->parent && !prepared_) {
      // A root being walked: the read-ahead starts below it.
      prepared_ = ReadAheadFolder::Begin(fd);
      if (prepared_.Ready()) return *(listing_ = &prepared_.TakeListing());
    }
    listing_ = &ownListing_.emplace(ReadFolderListing(fd));
    // A folder without sub-folders will never open anything relative to itself.
    if (listing_->subFolders.empty()) core_->ReleaseDescriptor(*state_);
    return *listing_;
  }

  std::shared_ptr<PosixFileSystem::Core> core_;  // declared first: outlives state_
  std::shared_ptr<FolderState> state_;
  std::shared_ptr<PathSpine> spine_;  // the folder's path is its first pathBytes_ bytes
  std::size_t pathBytes_;
  mutable std::string pathCopy_;
  bool empty_;
  bool pseudo_;
  const FolderListing* listing_ = nullptr;  // ownListing_ or the read-ahead's, once read
  std::optional<FolderListing> ownListing_;
  std::size_t nextSubFolder_ = 0;
  std::size_t nextFile_ = 0;
  bool handedOut_ = false;  // a sub-folder is handed out: handedOutName_
  FolderListing::Name handedOutName_;
  std::string fileName_;  // a mapped file name, kept until the next NextFile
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
  if (pending_ && SameAfterSlashes(path, pending_->Key())) {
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
  // The spine's text past the parent's path is rewritten: a lookup kept from before would no
  // longer find its path there.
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
  const int parentFd = DescriptorOf(*lookup.parent);
  if (parentFd < 0) return;
  const char* name = lookup.nativeName.c_str();
  lookup.fd = UniqueFd(
      OpenGivingBack([&] { return ::openat(parentFd, name, kWalkFlags); }, lookup.parent.get()));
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
  lookup.spine = std::make_shared<PathSpine>();
  lookup.spine->text = SystemText(*path);
  lookup.pathBytes = lookup.spine->text.size();
  const auto native = NativePath(*path);
  if (!native) return;
  lookup.fd = UniqueFd(OpenGivingBack([&] { return OpenAtPath(*native, kFolderFlags); }, nullptr));
  if (lookup.fd) {
    lookup.exists = true;
  } else if (errno == EACCES) {
    lookup.exists = IsFolderAtPath(*native);
  }
}

std::unique_ptr<iFolder> PosixFileSystem::Core::GetFolder(const std::shared_ptr<Core>& self,
                                                          std::string_view path) {
  Lookup lookup = Find(path);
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
  state->core = this;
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
  const bool mayRepeat = !listedAhead && AnyOpenIs(info.st_dev, info.st_ino);
  for (const FolderState* up = parent; up != nullptr && !empty && mayRepeat;
       up = up->parent.get()) {
    empty = up->device == info.st_dev && up->inode == info.st_ino;  // a bind-mount loop
  }
  Remember(*state);
  if (!empty && lookup.fd) Adopt(*state, lookup.fd.Release());
  return std::make_unique<PosixFolder>(self, std::move(state), std::move(lookup.spine),
                                       lookup.pathBytes, empty, std::move(lookup.prepared), pseudo);
}

int PosixFileSystem::Core::DescriptorOf(FolderState& state) {
  if (state.fd >= 0) {
    Touch(state);
    return state.fd;
  }
  std::vector<FolderState*> down;
  FolderState* base = &state;
  while (base != nullptr && base->fd < 0) {
    down.push_back(base);
    base = base->parent.get();
  }
  if (base == nullptr) return -1;
  Touch(*base);
  int fd = base->fd;
  for (auto it = down.rbegin(); it != down.rend(); ++it) {
    FolderState& level = **it;
    const FolderState* from = it == down.rbegin() ? base : *std::prev(it);
    UniqueFd next(
        OpenGivingBack([&] { return ::openat(fd, level.nativeName.c_str(), kWalkFlags); }, from));
    struct stat info {};
    if (!next || ::fstat(next.Get(), &info) != 0 || info.st_dev != level.device ||
        info.st_ino != level.inode) {
      return -1;
    }
    fd = next.Get();
    Adopt(level, next.Release());
  }
  return state.fd;
}

void PosixFileSystem::Core::Adopt(FolderState& state, int fd) {
  state.fd = fd;
  Touch(state);
  holders_.push_back(&state);
  if (state.depth < keptDepth_) return;
  state.pooled = true;
  pool_.push_back(&state);
  TrimPool();
}

void PosixFileSystem::Core::TrimPool() {
  while (pool_.size() > pooledFds_) {
    const auto oldest = std::min_element(pool_.begin(), pool_.end(),
                                         [](auto* a, auto* b) { return a->lastUse < b->lastUse; });
    ReleaseDescriptor(**oldest);
  }
}

void PosixFileSystem::Core::ReleaseDescriptor(FolderState& state) {
  if (state.fd >= 0) {
    ::close(state.fd);
    holders_.erase(std::find(holders_.begin(), holders_.end(), &state));
  }
  state.fd = -1;
  if (state.pooled) {
    state.pooled = false;
    pool_.erase(std::find(pool_.begin(), pool_.end(), &state));
  }
}

bool PosixFileSystem::Core::GiveBackOne(const FolderState* inUse) {
  FolderState* oldest = nullptr;
  for (FolderState* state : holders_) {
    // A root has no parent to be opened again from.
    if (state == inUse || !state->parent) continue;
    if (oldest == nullptr || state->lastUse < oldest->lastUse) oldest = state;
  }
  if (oldest == nullptr) return false;
  ReleaseDescriptor(*oldest);
  return true;
}

template <typename Open>
int PosixFileSystem::Core::OpenGivingBack(const Open& open, const FolderState* inUse) {
  // After the service's own and the read-ahead's, descriptors held a moment by the read-ahead's
  // reads in progress: a few short waits for those, unless such waits came to nothing the last
  // time (descriptors held elsewhere for good would make every folder wait).
  constexpr int kWaits = 50;
  bool readAheadAsked = false;
  for (int waits = 0;;) {
    const int fd = open();
    if (fd >= 0 || !OutOfDescriptors(errno)) {
      if (fd >= 0) waitedInVain_ = false;
      return fd;
    }
    if (GiveBackOne(inUse)) continue;
    if (!readAheadAsked) {
      readAheadAsked = true;
      ReadAheadGiveBackDescriptors();
      continue;
    }
    if (waitedInVain_ || ++waits > kWaits) {
      waitedInVain_ = true;
      errno = EMFILE;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// ---- the service --------------------------------------------------------------------------

PosixFileSystem::PosixFileSystem() : core_(std::make_shared<Core>()) {}

PosixFileSystem::~PosixFileSystem() = default;

bool PosixFileSystem::FolderExists(std::string_view path) { return core_->FolderExists(path); }

std::unique_ptr<iFolder> PosixFileSystem::GetFolder(std::string_view path) {
  return core_->GetFolder(core_, path);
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
  return drive;
}

namespace {
iFileSystem*& ServiceOverride() {
  static iFileSystem* service = nullptr;
  return service;
}
iFileSystem*& InstalledService() {
  static iFileSystem* service = nullptr;
  return service;
}
}  // namespace

iFileSystem& FileSystemService() {
  if (ServiceOverride() != nullptr) return *ServiceOverride();
  if (InstalledService() != nullptr) return *InstalledService();
  static PosixFileSystem service;
  return service;
}

void InstallFileSystemService(iFileSystem* service) { InstalledService() = service; }

void SetFileSystemServiceForTests(iFileSystem* service) { ServiceOverride() = service; }

void SetEntryFactsWanted(bool wanted) { entryFactsWanted.store(wanted); }

bool EntryFactsWanted() { return entryFactsWanted.load(); }

}  // namespace bramblet
