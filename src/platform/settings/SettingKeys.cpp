// SPDX-License-Identifier: MIT
#include "platform/settings/SettingKeys.h"

#include <array>
#include <utility>

#include "platform/settings/Settings.h"

namespace bramblet::keys {

std::string Colour(int band) { return "Colour " + std::to_string(band); }

std::string Days(int band) { return "Days " + std::to_string(band); }

}  // namespace bramblet::keys

namespace bramblet {

bool SeedFirstRun() {
  // "Colour 1" alone tells a store that was never seeded; "Days 6" is left to the first Apply.
  if (ReadSetting(keys::Colour(1), "xxx") != "xxx") return false;
  static constexpr std::array<std::pair<int, std::string_view>, 6> kColours{{
      {1, "65535"},     // yellow
      {2, "65280"},     // green
      {3, "16776960"},  // cyan
      {4, "16711680"},  // blue
      {5, "16711935"},  // magenta
      {6, "255"},       // red
  }};
  static constexpr std::array<std::pair<int, std::string_view>, 5> kDays{{
      {1, "1"},
      {2, "7"},
      {3, "30"},
      {4, "92"},
      {5, "365"},
  }};
  // One rewrite of the file for all eleven: a large store is not rewritten once per key.
  const SettingsBatch batch;
  for (const auto& [band, value] : kColours) WriteSetting(keys::Colour(band), value);
  for (const auto& [band, value] : kDays) WriteSetting(keys::Days(band), value);
  return true;
}

}  // namespace bramblet
