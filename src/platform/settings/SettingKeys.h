// SPDX-License-Identifier: MIT
// Every key of the settings store, with the default that each reader passes. No other key exists
// and nothing is ever deleted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bramblet::keys {

inline constexpr std::string_view kMostRecent = "Most Recent";
inline constexpr std::string_view kDisplayLevels = "Display Levels";
inline constexpr std::string_view kLevelWidth = "Level Width";
inline constexpr std::string_view kDisplayFiles = "Display Files";
inline constexpr std::string_view kSmallDirSummary = "Include Small Dir Summary";
inline constexpr std::string_view kFreeSpace = "Free Space";
inline constexpr std::string_view kHighlight = "Highlight";
inline constexpr std::string_view kHighlightRecursive = "Highlight Recursive";
inline constexpr std::string_view kShowKey = "Show Key";
inline constexpr std::string_view kWindowX = "Window X";
inline constexpr std::string_view kWindowY = "Window Y";
inline constexpr std::string_view kWindowH = "Window H";
inline constexpr std::string_view kWindowW = "Window W";

// "Colour 1" ... "Colour 6" and "Days 1" ... "Days 6".
[[nodiscard]] std::string Colour(int band);
[[nodiscard]] std::string Days(int band);

// Defaults, by reader where readers differ.
// On POSIX the counterpart of the system drive's root is the root of the file system.
inline constexpr std::string_view kMostRecentDefault = "/";
inline constexpr std::int32_t kDisplayLevelsDefault = 999;
inline constexpr std::int32_t kLevelWidthDefault = 100;
inline constexpr std::int16_t kDisplayFilesDefault = 1;
inline constexpr std::int16_t kSmallDirSummaryDefault = 1;
inline constexpr std::int16_t kFreeSpaceDefault = 0;
inline constexpr std::int16_t kHighlightDefault = 1;
inline constexpr std::int16_t kHighlightRecursiveDefault = 1;
inline constexpr std::int16_t kShowKeyDefault = 1;
inline constexpr std::int32_t kColourDefault = 16777215;
inline constexpr std::string_view kDaysDefaultForPanelAndKey = "++++";
inline constexpr std::string_view kDaysDefaultForAgeTracker = "0";

}  // namespace bramblet::keys

namespace bramblet {

// The first-run seeding of band colours and limits: when "Colour 1" is absent (reads as the
// text default "xxx"), writes the eleven seeded keys in their documented order; otherwise writes
// nothing. Returns true when it seeded.
bool SeedFirstRun();

}  // namespace bramblet
