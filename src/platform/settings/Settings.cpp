// SPDX-License-Identifier: MIT
#include "platform/settings/Settings.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QByteArray>
#include <QStandardPaths>
#include <QString>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/NumberText.h"
#include "platform/OutputFile.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/settings/IniText.h"

namespace bramblet {
namespace {

// How long a write waits for another process's lock on the store before it gives up.
constexpr std::chrono::milliseconds kLockWait{3000};
// A lock file older than this is left over (the rule of Qt's lock files, which other programs
// that share the file use).
constexpr std::chrono::seconds kStaleLockAge{30};

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// ---- Where the store is --------------------------------------------------------------------
//
// The store only ever replaces a regular file. A symbolic link is followed only when it and the
// folder that holds it belong to the user the process runs as, and it ends at a regular file of
// that user: a user's own link to a dotfile works, a link that someone else planted in a folder
// that a root run was pointed at does not. A link that leads nowhere is not created through.

// The rule is FollowOwnLinks' (OutputFile.h).

// The whole content of a regular file; nothing when it cannot be read. Never opens anything
// else (a FIFO would block, a device could act on being opened).
std::optional<std::string> ReadRegularFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    text.emplace();
    text->reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        text.reset();
        break;
      }
      if (got == 0) break;
      text->append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  return text;
}

// The folders of a store that has none yet (a fresh account has no ~/.config). One level of
// recursion a missing folder of the path: a few, and never more than a path's length allows.
// NOLINTNEXTLINE(misc-no-recursion)
void MakeFolders(const std::string& folder) {
  if (folder.empty() || folder == "/" || folder == ".") return;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return;
  MakeFolders(FolderOf(folder));
  ::mkdir(folder.c_str(), 0700);
}

// ---- The lock ------------------------------------------------------------------------------
//
// "FILE.lock" beside the store, in the form of Qt's lock files (pid, program name, host name,
// machine id, boot id, one a line), so that programs writing the same file through QSettings
// wait for this one and this one for them. A lock whose process is gone, or that is older than
// kStaleLockAge, is removed. The wait is bounded: a lock that cannot be taken in time (another
// user's lock in a sticky folder, a read-only folder) fails the write instead of hanging.

std::string ProgramName() {
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return AppTitle();
  const std::string exe(path, static_cast<std::size_t>(length));
  return exe.substr(exe.find_last_of('/') + 1);
}

std::string ProcessName(long pid) {
  char path[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t length = ::readlink(link.c_str(), path, sizeof path - 1);
  if (length <= 0) return {};
  const std::string exe(path, static_cast<std::size_t>(length));
  return exe.substr(exe.find_last_of('/') + 1);
}

bool IsStaleLock(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  const auto modified = std::chrono::system_clock::from_time_t(st.st_mtime);
  const auto age = std::chrono::system_clock::now() - modified;
  if (age > kStaleLockAge || age < -kStaleLockAge) return true;
  const std::optional<std::string> info = ReadRegularFile(path);
  if (!info) return false;
  std::vector<std::string_view> lines;
  for (std::string_view rest = *info; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (lines.size() < 3) return false;
  long pid = 0;
  const auto [end, ec] = std::from_chars(lines[0].data(), lines[0].data() + lines[0].size(), pid);
  if (ec != std::errc() || pid <= 0) return false;
  const QByteArray host = QSysInfo::machineHostName().toUtf8();
  if (!lines[2].empty() &&
      lines[2] != std::string_view(host.constData(), static_cast<std::size_t>(host.size())))
    return false;
  if (lines.size() >= 4 && !lines[3].empty()) {
    const QByteArray machine = QSysInfo::machineUniqueId();
    if (lines[3] != std::string_view(machine.constData(), static_cast<std::size_t>(machine.size())))
      return false;
  }
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
  // A live process of another name has taken over a dead holder's number.
  const std::string running = ProcessName(pid);
  return !running.empty() && !lines[1].empty() && running != lines[1];
}

class StoreLock {
 public:
  StoreLock() = default;
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  ~StoreLock() {
    if (held_) ::unlink(path_.c_str());
  }

  // True once the lock is held. `timedOut` tells a lock still held by another process when the
  // wait ended from one that cannot be taken at all.
  bool Acquire(const std::string& path, std::chrono::milliseconds wait, bool& timedOut) {
    path_ = path;
    timedOut = false;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const int fd =
          ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
      if (fd >= 0) {
        held_ = true;
        const std::string info = std::to_string(::getpid()) + "\n" + ProgramName() + "\n" +
                                 QSysInfo::machineHostName().toStdString() + "\n" +
                                 QSysInfo::machineUniqueId().toStdString() + "\n" +
                                 QSysInfo::bootUniqueId().toStdString() + "\n";
        const bool written = WriteAll(fd, info);
        ::close(fd);
        return written;
      }
      if (errno == EINTR) continue;
      if (errno != EEXIST) return false;
      if (IsStaleLock(path)) {
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) continue;
        return false;  // a left-over lock that cannot be removed: waiting will not help
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        timedOut = true;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  std::string path_;
  bool held_ = false;
};

// ---- The store -----------------------------------------------------------------------------
//
// One store for the process: the file's text as last read or written, and the changes that are
// not on disk yet (during a batch, or after a write failed). A write takes the lock, reads the
// file afresh (another program may have changed its own sections), applies every pending change
// and writes the result as a new file renamed over the old one. The store is used from the
// user-interface thread only.

struct Change {
  std::string section, key, value;
};

struct Store {
  std::string app;
  std::string file;  // the store's path, as the messages name it
  bool loaded = false;
  IniText ini;
  std::vector<Change> pending;
  int batchDepth = 0;
  bool writeFailureReported = false;
  bool lockWaitGaveUp = false;
  std::optional<std::string> folder;  // set by UseSettingsFolder
};

Store& TheStore() {
  static Store store;
  // What the store still holds goes to disk when the program ends through EndProgram.
  [[maybe_unused]] static const bool flushedAtEnd = (AddEndProgramStep(&FlushSettings), true);
  return store;
}

std::string StoreFolder(const Store& store) {
  std::string folder =
      store.folder
          ? *store.folder
          : QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

Store& Open(std::string_view app) {
  Store& store = TheStore();
  if (store.loaded && store.app == app) return store;
  store.app = std::string(app);
  store.file = StoreFolder(store) + "/" + store.app + ".ini";
  store.pending.clear();
  const LinkedTarget located = FollowOwnLinks(store.file);
  std::optional<std::string> text;
  if (located.kind == LinkedTarget::kRegular) text = ReadRegularFile(located.target);
  store.ini = IniText(text.value_or(std::string()));
  store.loaded = true;
  return store;
}

void ReportWriteFailure(Store& store) {
  if (store.writeFailureReported) return;
  store.writeFailureReported = true;
  std::fprintf(stderr, "%s: cannot write settings to %s\n", AppTitle().c_str(), store.file.c_str());
}

// Writes every pending change; on failure the file on disk stays as it was, the changes stay
// pending (visible to reads) and the failure is reported once.
void Sync(Store& store) {
  if (store.pending.empty()) return;
  bool written = false;
  const LinkedTarget::Kind kind = FollowOwnLinks(store.file).kind;
  if (kind == LinkedTarget::kRefused) {
    // Not a store to replace: not even a lock is taken beside it.
    ReportWriteFailure(store);
    return;
  }
  if (kind == LinkedTarget::kAbsent) MakeFolders(FolderOf(store.file));
  StoreLock lock;
  bool timedOut = false;
  if (lock.Acquire(store.file + ".lock",
                   store.lockWaitGaveUp ? std::chrono::milliseconds(0) : kLockWait, timedOut)) {
    // Looked at again under the lock: what is there now is what gets replaced.
    const LinkedTarget located = FollowOwnLinks(store.file);
    std::optional<std::string> text;
    if (located.kind == LinkedTarget::kRegular) text = ReadRegularFile(located.target);
    if (located.kind == LinkedTarget::kAbsent) text.emplace();
    if (text) {
      IniText fresh(std::move(*text));
      IniText updated = fresh;
      std::vector<std::string> sections;
      for (const Change& change : store.pending) {
        if (std::find(sections.begin(), sections.end(), change.section) == sections.end()) {
          sections.push_back(change.section);
        }
      }
      for (const std::string& section : sections) {
        std::vector<std::pair<std::string, std::string>> values;
        for (const Change& change : store.pending) {
          if (change.section == section) values.emplace_back(change.key, change.value);
        }
        updated.Set(section, values);
      }
      RemoveStaleTemporaries(located.target);
      AtomicFile out(located.target);
      written = out.Open() && out.Write(updated.Text()) && out.Commit();
      if (written) {
        store.ini = std::move(updated);
        store.pending.clear();
      } else {
        store.ini = std::move(fresh);
      }
    }
  } else if (timedOut) {
    store.lockWaitGaveUp = true;
  }
  if (!written) ReportWriteFailure(store);
}

std::optional<std::string> StoredText(std::string_view app, std::string_view section,
                                      std::string_view key) {
  const Store& store = Open(app);
  for (auto it = store.pending.rbegin(); it != store.pending.rend(); ++it) {
    if (it->section == section && it->key == key) return it->value;
  }
  return store.ini.Value(section, key);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A whole number from stored text: optional spaces around, an optional sign, digits, and an
// optional point followed by digits (at least one digit in all). A fraction is rounded to the
// nearest whole number, halves to even, exactly on the decimal text (no binary rounding first).
// Nothing when the text has another form or the result lies outside [low, high].
std::optional<std::int64_t> ParseWhole(std::string_view text, std::int64_t low, std::int64_t high) {
  text = TrimSpaces(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  if (whole.empty() && fraction.empty()) return std::nullopt;
  for (char c : whole) {
    if (!IsDigit(c)) return std::nullopt;
  }
  for (char c : fraction) {
    if (!IsDigit(c)) return std::nullopt;
  }
  // Magnitudes are gathered as unsigned 64-bit values; anything beyond that is out of every
  // range a reader asks for.
  constexpr std::uint64_t kCap = std::numeric_limits<std::uint64_t>::max() / 10 - 1;
  std::uint64_t magnitude = 0;
  for (char c : whole) {
    if (magnitude > kCap) return std::nullopt;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (!fraction.empty()) {
    const char first = fraction.front();
    const bool restNonZero = fraction.find_first_not_of('0', 1) != std::string_view::npos;
    const bool up = first > '5' || (first == '5' && (restNonZero || magnitude % 2 != 0));
    if (up) ++magnitude;
  }
  if (negative) {
    if (magnitude > static_cast<std::uint64_t>(-(low + 1)) + 1) return std::nullopt;
    return magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
  }
  if (magnitude > static_cast<std::uint64_t>(high)) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

template <typename Int>
Int ReadWhole(std::string_view key, Int defaultValue) {
  const auto text = StoredText(kSettingsApp, AppTitle(), key);
  if (!text) return defaultValue;
  const auto value =
      ParseWhole(*text, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max());
  return value ? static_cast<Int>(*value) : defaultValue;
}

}  // namespace

std::string GetSetting(std::string_view app, std::string_view section, std::string_view key,
                       std::string_view defaultText) {
  if (auto text = StoredText(app, section, key)) return std::move(*text);
  return std::string(defaultText);
}

void SaveSetting(std::string_view app, std::string_view section, std::string_view key,
                 std::string_view value) {
  Store& store = Open(app);
  auto same = [&](const Change& change) { return change.section == section && change.key == key; };
  std::erase_if(store.pending, same);
  store.pending.push_back({std::string(section), std::string(key), std::string(value)});
  if (store.batchDepth == 0) Sync(store);
}

std::string ReadSetting(std::string_view key, std::string_view defaultText) {
  return GetSetting(kSettingsApp, AppTitle(), key, defaultText);
}

void WriteSetting(std::string_view key, std::string_view value) {
  SaveSetting(kSettingsApp, AppTitle(), key, value);
}

std::int16_t ReadSettingInt16(std::string_view key, std::int16_t defaultValue) {
  return ReadWhole<std::int16_t>(key, defaultValue);
}

std::int32_t ReadSettingInt32(std::string_view key, std::int32_t defaultValue) {
  return ReadWhole<std::int32_t>(key, defaultValue);
}

float ReadSettingSingle(std::string_view key, float defaultValue) {
  const auto text = StoredText(kSettingsApp, AppTitle(), key);
  if (!text) return defaultValue;
  // The same decimal form as the whole-number readers; from_chars rounds the decimal text
  // straight to the nearest float.
  if (!ParseDecimal(*text)) return defaultValue;
  std::string_view digits = TrimSpaces(*text);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::string normal(digits);
  if (normal.front() == '.') normal.insert(0, "0");
  if (normal.size() > 1 && normal[0] == '-' && normal[1] == '.') normal.insert(1, "0");
  float value = 0;
  const auto [end, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), value,
                                         std::chars_format::fixed);
  if (ec == std::errc::result_out_of_range) {
    // Below the smallest float the value is zero; above the largest it is not a geometry.
    const bool tiny = normal.find_first_of("123456789") > normal.find('.');
    return tiny ? 0.0f : defaultValue;
  }
  if (ec != std::errc() || end != normal.data() + normal.size()) return defaultValue;
  return value;
}

std::int32_t ReadSettingInt32Saturated(std::string_view key, std::int32_t defaultValue) {
  const auto text = StoredText(kSettingsApp, AppTitle(), key);
  if (!text) return defaultValue;
  constexpr std::int64_t kLow = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kHigh = std::numeric_limits<std::int32_t>::max();
  if (const auto value = ParseWhole(*text, std::numeric_limits<std::int64_t>::min(),
                                    std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int32_t>(std::clamp(*value, kLow, kHigh));
  }
  // Beyond even 64 bits, but a number all the same.
  const std::optional<double> huge = ParseDecimalUnbounded(*text);
  if (!huge) return defaultValue;
  return *huge < 0 ? static_cast<std::int32_t>(kLow) : static_cast<std::int32_t>(kHigh);
}

void FlushSettings() {
  Store& store = TheStore();
  if (store.loaded) Sync(store);
}

SettingsBatch::SettingsBatch() { ++TheStore().batchDepth; }

SettingsBatch::~SettingsBatch() {
  Store& store = TheStore();
  if (--store.batchDepth == 0 && store.loaded) Sync(store);
}

void UseSettingsFolder(const std::string& folder) {
  Store& store = TheStore();
  // Every save was synced already; only writes that failed are pending, and syncing them now
  // would recreate a folder that a test has removed.
  store.loaded = false;
  store.pending.clear();
  store.ini = IniText();
  store.writeFailureReported = false;
  store.lockWaitGaveUp = false;
  store.folder = folder;
}

}  // namespace bramblet
