// SPDX-License-Identifier: MIT
#include "support/TempTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/settings/Settings.h"

namespace bramblet::test {
namespace fs = std::filesystem;

namespace {
// Builds folder trees for tests in fresh temporary folders and deletes them when the owning object
// goes. Paths given to the tree's methods are taken below its root, and most failures while
// building throw, so a test does not go on with half a tree. Very deep trees are made and removed
// through descriptors, one level at a time, because a full path to the bottom could exceed the
// system's length limit. Removal ignores errors, as it runs in destructors, and leaves behind what
// it cannot delete.
fs::path MakeTempFolder(const char* prefix) {
  // mkdtemp needs the six X's at the very end and replaces them in place, so `pattern` afterwards
  // holds the real name.
  std::string pattern = (fs::temp_directory_path() / prefix).string() + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return fs::path(pattern);
}

// Gives the folder at `name` of `dirFd` the owner's permissions as well as the ones it has.
void GrantOwner(int dirFd, const char* name) {
  struct stat info {};
  if (::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
    if (::fchmodat(dirFd, name, (info.st_mode & 07777) | S_IRWXU, 0) != 0) {
      // The removal that follows says what it could not remove.
    }
  }
}

// O_NOFOLLOW and O_DIRECTORY make opening a link or a plain file fail, so the walks enter real
// folders only.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The first sub-folder of the folder open at `fd` not in `skip`, after removing every file met
// before it; empty when none is left.
std::string FirstSubFolderRemovingFiles(int fd, const std::set<std::string>& skip) {
  // closedir closes the descriptor it was given, so the scan uses a copy and the caller's `fd`
  // stays open. Both share one read position, hence the rewind before reading.
  const int copy = ::dup(fd);
  if (copy < 0) return {};
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return {};
  }
  ::rewinddir(dir);
  std::string found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || skip.contains(name)) continue;
    bool folder = entry->d_type == DT_DIR;
    // Some file systems do not report the type in the listing, so it is looked up.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      folder =
          ::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }
    if (!folder) {
      ::unlinkat(fd, name.c_str(), 0);
      continue;
    }
    found = name;
    break;
  }
  ::closedir(dir);
  return found;
}

// Removes `root` and everything below it, however deep: the walk goes down and back up through
// descriptors, one open at a time, rather than by ever longer paths, and gives every folder the
// owner's permissions first (tests may leave folders without them).
void RemoveAll(const fs::path& root) {
  GrantOwner(AT_FDCWD, root.c_str());
  int fd = ::open(root.c_str(), kFolderFlags);
  // A root that cannot be opened as a folder gets one plain attempt at removal, with errors
  // ignored.
  if (fd < 0) {
    std::error_code ec;
    fs::remove(root, ec);
    return;
  }
  // The names from the root down to the folder open at `fd`, and per level the sub-folders
  // that could not be removed.
  std::vector<std::string> names;
  // Holds one set more than `names` has entries, since the root has a set but no name; the last
  // set belongs to the folder open at `fd`.
  std::vector<std::set<std::string>> kept(1);
  for (;;) {
    const std::string sub = FirstSubFolderRemovingFiles(fd, kept.back());
    if (!sub.empty()) {
      GrantOwner(fd, sub.c_str());
      const int child = ::openat(fd, sub.c_str(), kFolderFlags);
      if (child < 0) {
        // A folder that cannot be opened may still be empty and removable. If not, it is noted, or
        // the next scan would return it again without end.
        if (::unlinkat(fd, sub.c_str(), AT_REMOVEDIR) != 0) kept.back().insert(sub);
        continue;
      }
      ::close(fd);
      fd = child;
      names.push_back(sub);
      kept.emplace_back();
      continue;
    }
    if (names.empty()) break;
    // For root/a/b, the walk enters a, then b, finds b empty, returns to a and removes b there,
    // then does the same for a from the root.
    const int up = ::openat(fd, "..", kFolderFlags);
    ::close(fd);
    if (up < 0) return;
    fd = up;
    // Dropped before the removal below, so that a failure is noted in the parent's set.
    kept.pop_back();
    if (::unlinkat(fd, names.back().c_str(), AT_REMOVEDIR) != 0) kept.back().insert(names.back());
    names.pop_back();
  }
  ::close(fd);
  ::rmdir(root.c_str());
}
}  // namespace

TempTree::TempTree() : root_(MakeTempFolder("bramblet-tree-")) {}

TempTree::~TempTree() { RemoveAll(root_); }

// `relative` must not start with '/', as joining an absolute path would discard the root.
fs::path TempTree::operator/(std::string_view relative) const { return root_ / fs::path(relative); }

void TempTree::Folder(std::string_view relative) const { fs::create_directories(*this / relative); }

void TempTree::File(std::string_view relative, std::uint64_t size) const {
  const auto path = *this / relative;
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path.string());
  // Only the first 64 bytes at most are written. Size 200 gives 64 x's, and ftruncate extends the
  // file with zeros to 200; size 10 gives just 10 x's.
  const auto smallPart = static_cast<std::size_t>(size < 64 ? size : 64);
  const std::string bytes(smallPart, 'x');
  if (smallPart > 0 && ::write(fd, bytes.data(), smallPart) != static_cast<ssize_t>(smallPart)) {
    ::close(fd);
    throw std::runtime_error("cannot write " + path.string());
  }
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot size " + path.string());
  }
  ::close(fd);
}

void TempTree::Chain(std::string_view relative, std::size_t depth, std::string_view name,
                     std::uint64_t bottomFileSize) const {
  Folder(relative);
  int fd = ::open((*this / relative).c_str(), kFolderFlags);
  if (fd < 0) throw std::runtime_error("cannot open the start of a chain");
  const std::string level(name);
  for (std::size_t i = 0; i < depth; ++i) {
    // A level that exists already is entered, so a chain may run through folders made earlier.
    if (::mkdirat(fd, level.c_str(), 0755) != 0 && errno != EEXIST) {
      ::close(fd);
      throw std::runtime_error("cannot make a chain's level");
    }
    const int next = ::openat(fd, level.c_str(), kFolderFlags);
    ::close(fd);
    // The parent is already closed here, so nothing is left open when this throws.
    if (next < 0) throw std::runtime_error("cannot enter a chain's level");
    fd = next;
  }
  if (bottomFileSize > 0) {
    const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Sized without writing, so even a large file takes hardly any disk space where sparse files
    // are supported.
    const bool sized = file >= 0 && ::ftruncate(file, static_cast<off_t>(bottomFileSize)) == 0;
    if (file >= 0) ::close(file);
    if (!sized) {
      ::close(fd);
      throw std::runtime_error("cannot make the file at a chain's bottom");
    }
  }
  ::close(fd);
}

void TempTree::Times(std::string_view relative, std::int64_t modified,
                     std::int64_t accessed) const {
  const auto path = *this / relative;
  // utimensat expects the access time first, the reverse of this method's parameters. Both are
  // whole seconds, and for a link they are set on the link itself.
  timespec times[2] = {{static_cast<time_t>(accessed), 0}, {static_cast<time_t>(modified), 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set times of " + path.string());
  }
}

void TempTree::Symlink(std::string_view relative, std::string_view target) const {
  const auto path = *this / relative;
  fs::create_directories(path.parent_path());
  // The target is stored as given and need not exist, so dangling links can be made too.
  fs::create_symlink(fs::path(target), path);
}

TempSettings::TempSettings() : folder_(MakeTempFolder("bramblet-settings-")) {
  UseSettingsFolder(folder_.string());
}

TempSettings::~TempSettings() { RemoveAll(folder_); }

}  // namespace bramblet::test
