// SPDX-License-Identifier: MIT
// The settings store: per-user text values addressed by application, section and key, kept in
// an INI file that QSettings reads and writes alike (APP.ini in the user's configuration folder,
// $XDG_CONFIG_HOME or ~/.config; the section is a group in it).
//
// The wing platform/settings: this store, the table of keys, defaults and first-run seeding
// (SettingKeys.h) and the INI text (IniText.h, IniEscapes.h). It uses the helpers of platform/
// alone (text, numbers, output files, the process, which it asks to run its flush before the
// program ends) and Qt Core for the configuration folder and the lock (QLockFile, the one that
// QSettings takes).
//
// What callers may rely on:
// - GetSetting returns the stored text exactly as written, or the default when the key is absent;
//   reading never creates a key.
// - SaveSetting is on disk when it returns (outside a SettingsBatch): the file is rewritten whole
//   under a temporary name, synced and renamed over the old one, under a lock shared with Qt's
//   lock files. Sections and lines that the save does not change stay byte for byte.
// - The store only ever replaces a regular file, and follows a symbolic link only when the link
//   and its folder belong to the user and it ends at a regular file of the user. Nothing else is
//   ever opened (a FIFO or a device named like the store is neither read nor written).
// - A store that cannot be read behaves as empty. A write that cannot be completed (no room, an
//   I/O error, a lock still held after a few seconds, a store that is not a regular file) leaves
//   the file as it was and is reported once on standard error ("Bramblet: cannot write settings
//   to FILE"), unless KeepSettingsWriteFailuresQuiet was called; what it wrote stays visible to
//   later reads of this process, and a later save tries again. Nothing here throws or waits
//   without bound.
// - One store object serves the process, so reading is cheap; a change that another process
//   makes to the file is seen once this process saves or the store is pointed at its folder.
// - Only the user-interface thread uses the store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bramblet {

inline constexpr std::string_view kSettingsApp = "QTX";

// The two operations of the store. `section` is always the application's title in this program.
[[nodiscard]] std::string GetSetting(std::string_view app, std::string_view section,
                                     std::string_view key, std::string_view defaultText);
void SaveSetting(std::string_view app, std::string_view section, std::string_view key,
                 std::string_view value);

// The same two, for application "QTX" and section AppTitle(), as every caller uses them.
[[nodiscard]] std::string ReadSetting(std::string_view key, std::string_view defaultText);
void WriteSetting(std::string_view key, std::string_view value);

// Typed readers. Stored text that does not read as the type counts as absent: the default is
// returned. The form read is: optional spaces, an optional sign ("+" or "-"), digits, and an
// optional point followed by digits, at least one digit in all ("12", " -3 ", "2.5", ".5", "7.");
// no exponent, no hex, no group separators, no space after the sign. The whole-number readers
// round a fraction to the nearest whole number, halves to even, exactly on the decimal text
// ("2.5" gives 2, "3.5" gives 4), and return the default when the rounded value is outside the
// type's range. The single reader takes the float nearest to the decimal text (0 below the
// smallest float, the default beyond the largest). Numbers are read without regard to the
// user's locale: the point is the only decimal separator.
[[nodiscard]] std::int16_t ReadSettingInt16(std::string_view key, std::int16_t defaultValue);
[[nodiscard]] std::int32_t ReadSettingInt32(std::string_view key, std::int32_t defaultValue);
[[nodiscard]] float ReadSettingSingle(std::string_view key, float defaultValue);
// As ReadSettingInt32, but a number beyond the 32-bit range is taken as the nearest end of it
// (for a depth, where "more than any tree has" still means "all of it").
[[nodiscard]] std::int32_t ReadSettingInt32Saturated(std::string_view key,
                                                     std::int32_t defaultValue);

// Writes every pending change to disk (Exit calls it before ending).
void FlushSettings();

// From now on, for the rest of the process, a write that cannot be completed is not reported:
// what it wrote stays visible to this process's reads as after any failed write, and nothing is
// said. For a process that writes only what every run works out afresh while it is missing (a
// headless mode writes nothing but the first-run seeding).
void KeepSettingsWriteFailuresQuiet();

// While an object of this class lives, saves are only kept (and read back); when the last one
// ends they go to disk in one rewrite of the file, in the order they were made. For writers of
// several keys at once that nothing reads from disk in between, such as the first-run seeding.
class SettingsBatch {
 public:
  SettingsBatch();
  ~SettingsBatch();
  SettingsBatch(const SettingsBatch&) = delete;
  SettingsBatch& operator=(const SettingsBatch&) = delete;
};

// Points the store at a folder of the test's own (the INI file lands below it as QTX.ini) and
// forgets any open store, so the next use reads that folder afresh; a write failure there is
// reported once again.
void UseSettingsFolder(const std::string& folder);

}  // namespace bramblet
