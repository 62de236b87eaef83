// The settings store: per-user text values addressed by application, section and key, kept in
// an INI file through QSettings (organisation "QTX", group = the application's title).
//
// What callers may rely on:
// - GetSetting returns the stored text exactly as written, or the default when the key is absent;
//   reading never creates a key.
// - SaveSetting is on disk when it returns (synced; Qt writes atomically under a lock).
// - A store that cannot be read behaves as empty; a failed write is reported once on standard
//   error and otherwise ignored. Nothing here throws.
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

// Typed readers. Stored text that does not read as the type (letters, a fraction where a whole
// number is wanted, a value out of the type's range) counts as absent: the default is returned.
// Numbers are read without regard to the user's locale.
[[nodiscard]] std::int16_t ReadSettingInt16(std::string_view key, std::int16_t defaultValue);
[[nodiscard]] std::int32_t ReadSettingInt32(std::string_view key, std::int32_t defaultValue);
[[nodiscard]] float ReadSettingSingle(std::string_view key, float defaultValue);

// Writes every pending change to disk (Exit calls it before ending).
void FlushSettings();

// Points the store at a folder of the test's own (the INI file lands below it) and forgets any
// open store, so the next use reads that folder afresh.
void UseSettingsFolder(const std::string& folder);

}  // namespace bramblet
