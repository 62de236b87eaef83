// SPDX-License-Identifier: MIT
#include "platform/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bramblet {
namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Some file systems cannot sync a folder (EINVAL); the rename is done by then either way.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool standardOutputFailed = false;

}  // namespace

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::string ErrorText(int error) { return std::strerror(error); }

// ---- AtomicFile --------------------------------------------------------------------------------

AtomicFile::~AtomicFile() { Abandon(); }

bool AtomicFile::Fail(int error) {
  if (error_ == 0) error_ = error != 0 ? error : EIO;
  Abandon();
  return false;
}

bool AtomicFile::Open() {
  if (fd_ >= 0 || error_ != 0) return false;
  std::string pattern = target_ + ".XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return Fail(errno);
  fd_ = fd;
  temporary_ = std::move(pattern);
  // The new file takes the place of the old one: same permissions (and, for root, the same
  // owner, so that a user's file stays the user's); a new file gets what open() would give it.
  struct stat old {};
  mode_t mode = 0666 & ~CurrentUmask();
  if (::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    mode = old.st_mode & 07777;
    if (::geteuid() == 0 && ::fchown(fd_, old.st_uid, old.st_gid) != 0) {
      // A file system without owners, or root squashed on NFS: the file stays the writer's, as
      // any new file of the writer's would.
    }
  }
  if (::fchmod(fd_, mode) != 0) return Fail(errno);
  return true;
}

bool AtomicFile::Write(std::string_view bytes) {
  if (fd_ < 0) return false;
  if (!WriteAll(fd_, bytes)) return Fail(errno);
  return true;
}

bool AtomicFile::Commit() {
  if (fd_ < 0) return false;
  if (::fsync(fd_) != 0) return Fail(errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return Fail(errno);
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return Fail(errno);
  temporary_.clear();
  SyncFolder(FolderOf(target_));
  return true;
}

void AtomicFile::Abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
}

// ---- OutputFile --------------------------------------------------------------------------------

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool OutputFile::Open() {
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) {
      error_ = EISDIR;
      return false;
    }
    // A device or a pipe: its content is not a file to replace. O_NONBLOCK keeps a FIFO without
    // a reader from hanging the open; the writes then block again as usual.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
      error_ = errno;
      return false;
    }
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    return true;
  }
  // An existing file is replaced where it really is, so a link to it stays a link.
  resolved_ = path_;
  if (char* real = ::realpath(path_.c_str(), nullptr)) {
    resolved_ = real;
    std::free(real);
  }
  atomic_ = std::make_unique<AtomicFile>(resolved_);
  return atomic_->Open();
}

bool OutputFile::Write(std::string_view bytes) {
  if (atomic_) return atomic_->Write(bytes);
  if (fd_ < 0) return false;
  if (!WriteAll(fd_, bytes)) {
    error_ = errno;
    return false;
  }
  return true;
}

bool OutputFile::Finish() {
  if (atomic_) return atomic_->Commit();
  if (fd_ < 0) return false;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) {
    error_ = errno;
    return false;
  }
  return error_ == 0;
}

int OutputFile::Error() const {
  if (atomic_) return atomic_->Error();
  return error_;
}

// ---- Standard output ---------------------------------------------------------------------------

bool WriteStandardOutput(std::string_view bytes) {
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
    standardOutputFailed = true;
  }
  return !standardOutputFailed;
}

bool FinishStandardOutput() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) standardOutputFailed = true;
  return !standardOutputFailed;
}

}  // namespace bramblet
