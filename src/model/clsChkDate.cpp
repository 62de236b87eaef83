// SPDX-License-Identifier: MIT
#include "model/clsChkDate.h"

#include <cmath>

#include "platform/Clock.h"
#include "platform/NumberText.h"
#include "platform/settings/SettingKeys.h"
#include "platform/settings/Settings.h"

namespace bramblet {

PackedColour clsChkDate::Colour() const {
  if (!bSeen_) return kWhite;
  for (int band = 1; band <= 5; ++band) {
    // Whole days between the two dates: the time of day does not count. The whole-day part of
    // a day count is its integer part (before day 0 the fraction counts forwards, so truncate).
    const double age = std::trunc(NowDate()) - std::trunc(dDate_);
    const double limit =
        LeadingNumber(ReadSetting(keys::Days(band), keys::kDaysDefaultForAgeTracker));
    if (age < limit) return ReadSettingInt32(keys::Colour(band), keys::kColourDefault);
  }
  return ReadSettingInt32(keys::Colour(6), keys::kColourDefault);
}

}  // namespace bramblet
