#include "support/TempTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "platform/Settings.h"

namespace bramblet::test {
namespace fs = std::filesystem;

namespace {
fs::path MakeTempFolder(const char* prefix) {
  std::string pattern = (fs::temp_directory_path() / prefix).string() + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return fs::path(pattern);
}

void RemoveAll(const fs::path& root) {
  std::error_code ec;
  // Tests may leave folders without permissions; give them back before removing.
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root, ec);
}
}  // namespace

TempTree::TempTree() : root_(MakeTempFolder("bramblet-tree-")) {}

TempTree::~TempTree() { RemoveAll(root_); }

fs::path TempTree::operator/(std::string_view relative) const { return root_ / fs::path(relative); }

void TempTree::Folder(std::string_view relative) const { fs::create_directories(*this / relative); }

void TempTree::File(std::string_view relative, std::uint64_t size) const {
  const auto path = *this / relative;
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path.string());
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

void TempTree::Times(std::string_view relative, std::int64_t modified, std::int64_t accessed) const {
  const auto path = *this / relative;
  timespec times[2] = {{static_cast<time_t>(accessed), 0}, {static_cast<time_t>(modified), 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set times of " + path.string());
  }
}

void TempTree::Symlink(std::string_view relative, std::string_view target) const {
  const auto path = *this / relative;
  fs::create_directories(path.parent_path());
  fs::create_symlink(fs::path(target), path);
}

TempSettings::TempSettings() : folder_(MakeTempFolder("bramblet-settings-")) {
  UseSettingsFolder(folder_.string());
}

TempSettings::~TempSettings() {
  RemoveAll(folder_);
}

}  // namespace bramblet::test
