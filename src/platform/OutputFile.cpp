// SPDX-License-Identifier: MIT
#include "platform/OutputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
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

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Some file systems cannot sync a folder (EINVAL); the rename is done by then either way.
void SyncFolder(int folder) {
  const UniqueFd fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.Get());
}

bool standardOutputFailed = false;

// ---- Temporaries removed when a signal ends the process ----------------------------------------
//
// The temporaries that exist, each its folder's descriptor and a copy of its name, in slots a
// signal handler can read without taking a lock. A slot is emptied with the signals blocked, so
// the handler never sees a name being freed (nor a folder closed: its AtomicFile forgets the
// temporary before it closes the folder).

struct Temporary {
  int folder;
  char name[1];  // as long as the name needs
};

constexpr std::size_t kSlots = 64;
std::array<std::atomic<Temporary*>, kSlots> temporaries{};
constexpr std::array<int, 4> kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void RemoveTemporariesAndEnd(int signal) {
  for (auto& slot : temporaries) {
    if (const Temporary* temporary = slot.load()) ::unlinkat(temporary->folder, temporary->name, 0);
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

void Remember(int folder, const std::string& name) {
  InstallSignalHandlers();
  auto* copy = static_cast<Temporary*>(std::malloc(sizeof(Temporary) + name.size()));
  if (copy == nullptr) return;
  copy->folder = folder;
  std::memcpy(copy->name, name.c_str(), name.size() + 1);
  for (auto& slot : temporaries) {
    Temporary* expected = nullptr;
    if (slot.compare_exchange_strong(expected, copy)) return;
  }
  std::free(copy);  // more at once than there are slots: that one is removed on exit alone
}

void Forget(int folder, const std::string& name) {
  const BlockedSignals blocked;
  for (auto& slot : temporaries) {
    Temporary* held = slot.load();
    if (held != nullptr && held->folder == folder && name == held->name &&
        slot.compare_exchange_strong(held, nullptr)) {
      std::free(held);
      return;
    }
  }
}

// Six characters for a name no one can guess, as mkstemp's.
std::string RandomSuffix() {
  static constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const auto seed = static_cast<unsigned long>(::getpid()) ^
                      static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(&bytes));
    for (std::size_t i = 0; i < sizeof bytes; ++i)
      bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
  }
  std::string suffix;
  for (const unsigned char byte : bytes) suffix += kLetters[byte % kLetters.size()];
  return suffix;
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

// "NAME.bramblet-" : what every temporary of the file NAME begins with.
std::string TemporaryPrefix(const std::string& name) { return name + ".bramblet-"; }

}  // namespace

LinkedTarget FollowOwnLinks(const std::string& path) {
  const uid_t me = ::geteuid();
  std::string current = path;
  bool throughLink = false;
  for (int hop = 0; hop <= kMostLinksFollowed; ++hop) {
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
    if (target.front() != '/') target.insert(0, folder + '/');
    current = std::move(target);
    throughLink = true;
  }
  return {};
}

void RemoveStaleTemporaries(const std::string& target) {
  const UniqueFd folder(::open(FolderOf(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder) RemoveStaleTemporaries(folder.Get(), NameOf(target));
}

void RemoveStaleTemporaries(int folder, const std::string& name) {
  const std::string prefix = TemporaryPrefix(name);
  const std::string host = "-" + HostName() + ".";
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  const uid_t me = ::geteuid();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entryName(entry->d_name);
    if (!entryName.starts_with(prefix)) continue;
    // PID, "-HOST.", six characters of the random suffix.
    std::string_view rest = entryName.substr(prefix.size());
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (error != std::errc() || pid <= 0 || pid == ::getpid()) continue;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    if (!rest.starts_with(host) || rest.size() != host.size() + 6) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // runs (or cannot be told)
    const std::string found(entryName);
    const UniqueFd file(
        ::openat(folder, found.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!file || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me) continue;
    // A live writer holds the lock (wherever its pid lives); an empty file may be one that its
    // writer has just created and not yet locked.
    if (st.st_size == 0 || ::flock(file.Get(), LOCK_EX | LOCK_NB) != 0) continue;
    ::unlinkat(folder, found.c_str(), 0);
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
  switch (error) {
    case kForeignLinkError:
      return "it leads through a symbolic link that another user may have planted (a link is "
             "followed only when it belongs to the user or to root and no one else can change "
             "its folder)";
    case kLinkToForeignFileError:
      return "it is a symbolic link to a file that is not the user's own";
    case kLinkLeadsNowhereError:
      return "it is a symbolic link to a name that does not exist";
    case kNotAnOutputError:
      return "it is neither a file nor a device, pipe or terminal";
    default:
      return std::strerror(error);
  }
}

// ---- AtomicFile --------------------------------------------------------------------------------

AtomicFile::AtomicFile(std::string target)
    : target_(std::move(target)),
      folder_(::open(FolderOf(target_).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
      name_(NameOf(target_)) {
  if (!folder_) error_ = errno;
}

AtomicFile::AtomicFile(UniqueFd folder, std::string name, std::string target)
    : target_(std::move(target)), folder_(std::move(folder)), name_(std::move(name)) {
  if (!folder_) error_ = EBADF;
}

AtomicFile::~AtomicFile() { Abandon(); }

bool AtomicFile::Fail(int error) {
  if (error_ == 0) error_ = error != 0 ? error : EIO;
  Abandon();
  return false;
}

bool AtomicFile::Open() {
  if (file_ || error_ != 0) return false;
  // Named after the process and host, so that a later run can tell a temporary left by a dead
  // process from one being written now.
  const std::string stem =
      TemporaryPrefix(name_) + std::to_string(::getpid()) + "-" + HostName() + ".";
  for (int attempt = 0; attempt < 100 && !file_; ++attempt) {
    std::string name = stem + RandomSuffix();
    const BlockedSignals blocked;  // the file exists only once the handler knows it
    const int fd = ::openat(folder_.Get(), name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Fail(errno);
    }
    Remember(folder_.Get(), name);
    file_.Reset(fd);
    temporary_ = std::move(name);
  }
  if (!file_) return Fail(EEXIST);
  // Held until the rename: a file system without locks simply keeps its temporaries from being
  // judged stale.
  ::flock(file_.Get(), LOCK_EX | LOCK_NB);
  // The new file takes the place of the old one: same permissions (and, for root, the same
  // owner, so that a user's file stays the user's); a new file gets what open() would give it.
  struct stat old {};
  mode_t mode = 0666 & ~CurrentUmask();
  if (::fstatat(folder_.Get(), name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(old.st_mode)) {
    mode = old.st_mode & 07777;
    if (::geteuid() == 0 && ::fchown(file_.Get(), old.st_uid, old.st_gid) != 0) {
      // A file system without owners, or root squashed on NFS: the file stays the writer's, as
      // any new file of the writer's would.
    }
  }
  if (::fchmod(file_.Get(), mode) != 0) return Fail(errno);
  return true;
}

bool AtomicFile::Write(std::string_view bytes) {
  if (!file_) return false;
  if (!WriteAll(file_.Get(), bytes)) return Fail(errno);
  return true;
}

bool AtomicFile::Commit() {
  if (!file_) return false;
  if (::fsync(file_.Get()) != 0) return Fail(errno);
  // Renamed while still open and locked, so that no other run judges it stale in between.
  if (::renameat(folder_.Get(), temporary_.c_str(), folder_.Get(), name_.c_str()) != 0) {
    return Fail(errno);
  }
  Forget(folder_.Get(), temporary_);
  temporary_.clear();
  const int fd = file_.Release();
  if (::close(fd) != 0 && errno != EINTR) return Fail(errno);
  SyncFolder(folder_.Get());
  return true;
}

void AtomicFile::Abandon() {
  if (!temporary_.empty()) {
    ::unlinkat(folder_.Get(), temporary_.c_str(), 0);
    Forget(folder_.Get(), temporary_);
    temporary_.clear();
  }
  file_.Reset();
}

void AtomicFile::RemoveStaleTemporaries() const {
  if (folder_) bramblet::RemoveStaleTemporaries(folder_.Get(), name_);
}

// ---- OutputFile --------------------------------------------------------------------------------

bool OutputFile::Open() {
  OutputPlace place = FindOutputPlace(path_);
  switch (place.kind) {
    case OutputPlace::kRefused:
      error_ = place.error;
      refusedLink_ = std::move(place.link);
      return false;
    case OutputPlace::kInPlace:
      fd_ = std::move(place.open);
      return true;
    case OutputPlace::kNewFile:
    case OutputPlace::kRegularFile:
      break;
  }
  atomic_ = std::make_unique<AtomicFile>(std::move(place.folder), std::move(place.name), path_);
  return atomic_->Open();
}

bool OutputFile::Write(std::string_view bytes) {
  if (atomic_) return atomic_->Write(bytes);
  if (!fd_) return false;
  if (!WriteAll(fd_.Get(), bytes)) {
    error_ = errno;
    return false;
  }
  return true;
}

bool OutputFile::Finish() {
  if (atomic_) {
    if (!atomic_->Commit()) return false;
    atomic_->RemoveStaleTemporaries();
    return true;
  }
  if (!fd_) return false;
  if (::close(fd_.Release()) != 0 && errno != EINTR) {
    error_ = errno;
    return false;
  }
  return error_ == 0;
}

int OutputFile::Error() const {
  if (atomic_ && error_ == 0) return atomic_->Error();
  return error_;
}

std::string OutputFile::Reason() const {
  const int error = Error();
  if (refusedLink_.empty()) return ErrorText(error);
  const std::string link = "the symbolic link " + refusedLink_;
  switch (error) {
    case kForeignLinkError:
      return link +
             " may have been planted by another user (a link is followed only when it belongs to "
             "the user or to root and no one else can change its folder)";
    case kLinkToForeignFileError:
      return link + " leads to a file that is not the user's own";
    case kLinkLeadsNowhereError:
      return link + " leads to a name that does not exist";
    default:
      return ErrorText(error);
  }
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
