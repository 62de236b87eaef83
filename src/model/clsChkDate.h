// SPDX-License-Identifier: MIT
// clsChkDate: the age tracker. Dates are offered one by one; it keeps the most recent and turns
// that date's age in calendar days into the highlight colour of its age band.
//
// Every folder node holds two of these (change dates and access dates), so it is kept to a
// date and a flag, packed to 12 bytes (two fit where two 16-byte ones would push a node over a
// size step of the allocator). The bands are read from the settings store ("Days 1" ... "Days 5",
// "Colour 1" ... "Colour 6") and the current date from the clock at every Colour() call, so an
// option applied by the control panel counts from the next call on.
#pragma once

#include "model/Colour.h"

namespace bramblet {

#pragma pack(push, 4)
class clsChkDate {
 public:
  // Forgets that a date was offered; the stored date stays until the next AddDate.
  void ResetCount() { bSeen_ = false; }

  // The first date after a reset is taken whatever it is; later ones only when strictly later.
  void AddDate(double dDate) {
    if (!bSeen_ || dDate > dDate_) dDate_ = dDate;
    bSeen_ = true;
  }

  // The stored date, whether or not one was offered since the last reset (0 when never).
  [[nodiscard]] double MostRecentDate() const { return dDate_; }

  // White when no date was offered since the last reset (no setting is read); otherwise the
  // colour of the first of bands 1 to 5 whose day limit the age is under, else of band 6. A
  // stored colour that does not read as a number counts as white.
  [[nodiscard]] PackedColour Colour() const;

 private:
  double dDate_ = 0;
  bool bSeen_ = false;
};
#pragma pack(pop)

}  // namespace bramblet
