// SPDX-License-Identifier: MIT
#include "platform/OutputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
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

constexpr int kMostLinks = 40;

// ---- Temporaries removed when a signal ends the process ----------------------------------------
//
// The paths of the temporaries that exist, each a copy of its own, in slots a signal handler can
// read without taking a lock. A slot is emptied with the signals blocked, so the handler never
// sees a path being freed.

constexpr std::size_t kSlots = 64;
std::array<std::atomic<char*>, kSlots> temporaries{};
constexpr std::array<int, 4> kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void RemoveTemporariesAndEnd(int signal) {
  for (auto& slot : temporaries) {
    if (char* path = slot.load()) ::unlink(path);
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);
}

// Installed once, for the signals that still have their default action (one a program handles
// or ignores is left to it).
void InstallSignalHandlers() {
  static const bool installed = [] {
    for (const int signal : kEndingSignals) {
      struct sigaction old {};
      if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
      struct sigaction action {};
      action.sa_handler = RemoveTemporariesAndEnd;
      sigemptyset(&action.sa_mask);
      for (const int other : kEndingSignals) sigaddset(&action.sa_mask, other);
      ::sigaction(signal, &action, nullptr);
    }
    return true;
  }();
  (void)installed;
}

class BlockedSignals {
 public:
  BlockedSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kEndingSignals) sigaddset(&set, signal);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~BlockedSignals() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;

 private:
  sigset_t old_;
};

void Remember(const std::string& path) {
  InstallSignalHandlers();
  char* copy = ::strdup(path.c_str());
  if (copy == nullptr) return;
  for (auto& slot : temporaries) {
    char* expected = nullptr;
    if (slot.compare_exchange_strong(expected, copy)) return;
  }
  std::free(copy);  // more at once than there are slots: that one is removed on exit alone
}

void Forget(const std::string& path) {
  const BlockedSignals blocked;
  for (auto& slot : temporaries) {
    char* held = slot.load();
    if (held != nullptr && path == held && slot.compare_exchange_strong(held, nullptr)) {
      std::free(held);
      return;
    }
  }
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "host";
  std::string text(name);
  for (char& c : text) {
    if (c == '/' || c == '.' || c == '-') c = '_';
  }
  return text;
}

// "NAME.bramblet-" : what every temporary of `target` begins with.
std::string TemporaryPrefix(const std::string& target) { return target + ".bramblet-"; }

}  // namespace

LinkedTarget FollowOwnLinks(const std::string& path) {
  const uid_t me = ::geteuid();
  std::string current = path;
  bool throughLink = false;
  for (int hop = 0; hop <= kMostLinks; ++hop) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT && !throughLink) return {LinkedTarget::kAbsent, current};
      return {};
    }
    if (S_ISREG(st.st_mode)) {
      if (throughLink && st.st_uid != me) return {};
      return {LinkedTarget::kRegular, current};
    }
    if (!S_ISLNK(st.st_mode)) return {};
    const std::string folder = FolderOf(current);
    struct stat folderStat {};
    if (st.st_uid != me || ::stat(folder.c_str(), &folderStat) != 0 || folderStat.st_uid != me) {
      return {};
    }
    std::string target(4096, '\0');
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return {};
    target.resize(static_cast<std::size_t>(length));
    current = target.front() == '/' ? target : folder + "/" + target;
    throughLink = true;
  }
  return {};
}

void RemoveStaleTemporaries(const std::string& target) {
  const std::string folder = FolderOf(target);
  const std::string prefix = TemporaryPrefix(target).substr(folder.size() + 1);
  const std::string host = "-" + HostName() + ".";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const uid_t me = ::geteuid();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (!name.starts_with(prefix)) continue;
    // PID, "-HOST.", six characters of mkostemp's.
    std::string_view rest = name.substr(prefix.size());
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (error != std::errc() || pid <= 0 || pid == ::getpid()) continue;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    if (!rest.starts_with(host) || rest.size() != host.size() + 6) continue;
    const std::string path = folder + "/" + std::string(name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // runs (or cannot be told)
    ::unlink(path.c_str());
  }
  ::closedir(dir);
}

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

std::string ErrorText(int error) {
  if (error == kForeignLinkError) {
    return "it is a symbolic link that is not the user's own (the link, its folder and its "
           "target must all belong to the user)";
  }
  return std::strerror(error);
}

// ---- AtomicFile --------------------------------------------------------------------------------

AtomicFile::~AtomicFile() { Abandon(); }

bool AtomicFile::Fail(int error) {
  if (error_ == 0) error_ = error != 0 ? error : EIO;
  Abandon();
  return false;
}

bool AtomicFile::Open() {
  if (fd_ >= 0 || error_ != 0) return false;
  // Named after the process and host, so that a later run can tell a temporary left by a dead
  // process from one being written now.
  std::string pattern =
      TemporaryPrefix(target_) + std::to_string(::getpid()) + "-" + HostName() + ".XXXXXX";
  int fd = -1;
  {
    const BlockedSignals blocked;  // the file exists only once the handler knows it
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) Remember(pattern);
  }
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
  Forget(temporary_);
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
    Forget(temporary_);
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
  // An existing file is replaced where it really is, so a link to it stays a link; only a link
  // of the user's own is followed.
  const LinkedTarget linked = FollowOwnLinks(path_);
  if (linked.kind == LinkedTarget::kRefused) {
    error_ = kForeignLinkError;
    return false;
  }
  resolved_ = linked.target;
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
  if (atomic_ && error_ == 0) return atomic_->Error();
  return error_;
}

void WidenPipe(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) return;
  const int size = ::fcntl(fd, F_GETPIPE_SZ);
  if (size >= 0 && size < kStreamPipeBytes) ::fcntl(fd, F_SETPIPE_SZ, kStreamPipeBytes);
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
