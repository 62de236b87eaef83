// SPDX-License-Identifier: MIT
#include "platform/settings/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QByteArray>
#include <QFile>
#include <QLockFile>
#include <QStandardPaths>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <limits>
#include <system_error>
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
// A lock file older than this is left over, unless its holder still holds it (the rule of Qt's
// lock files, which other programs that share the file use).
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
// "FILE.lock" beside the store, taken with QLockFile: the lock that QSettings takes on the same
// file, so that Qt's programs wait for this one and this one for them. QLockFile holds a flock(2)
// on the lock file for as long as it is locked, which the kernel drops when the process ends, and
// it removes a lock that looks left over (the process it names gone or running another program,
// another boot, older than kStaleLockAge) only once it has taken that flock itself: a live writer
// is never taken for an ended one, whatever its pid names here (a writer in another PID namespace,
// such as a container sharing the home). The wait is bounded. The write fails at once where
// QLockFile would wait in vain or without bound: a folder this process may not write to (no lock
// can be taken or removed there), something other than a regular file under the lock's name
// (QLockFile opens it to read the holder's details: a FIFO would block), and a name that Qt's file
// names cannot spell (not UTF-8: the lock would land elsewhere).

class StoreLock {
 public:
  // True once the lock is held. `timedOut` tells a lock still held by another process when the
  // wait ended from one that cannot be taken at all.
  bool Acquire(const std::string& path, std::chrono::milliseconds wait, bool& timedOut) {
    timedOut = false;
    struct stat st {};
    if (::faccessat(AT_FDCWD, FolderOf(path).c_str(), W_OK, AT_EACCESS) != 0) return false;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
    const QByteArray name(path.data(), static_cast<qsizetype>(path.size()));
    lock_.emplace(QFile::decodeName(name));
    if (QFile::encodeName(lock_->fileName()) != name) return false;
    lock_->setStaleLockTime(kStaleLockAge);
    if (lock_->tryLock(wait)) return true;
    timedOut = lock_->error() == QLockFile::LockFailedError;
    return false;
  }

 private:
  std::optional<QLockFile> lock_;  // released (the file removed) when the object ends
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
  bool writeFailuresQuiet = false;  // set by KeepSettingsWriteFailuresQuiet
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
  if (store.writeFailureReported || store.writeFailuresQuiet) return;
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

void KeepSettingsWriteFailuresQuiet() { TheStore().writeFailuresQuiet = true; }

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
