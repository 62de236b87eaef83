// SPDX-License-Identifier: MIT
#include "model/clsDrive.h"

#include "platform/settings/SettingKeys.h"
#include "platform/settings/Settings.h"

namespace bramblet {

// Answers for a drive through the folder node it holds: the total adds free space only while the
// setting is above 0, and the name comes from the folder's path.
Currency clsDrive::TotalSize() const {
  if (ReadSettingInt16(keys::kFreeSpace, keys::kFreeSpaceDefault) > 0) {
    return oFolder_->TotalSize() + cyFreeSpace_;
  }
  return oFolder_->TotalSize();
}

std::string clsDrive::Name() const {
  const std::string& path = oFolder_->Path();
  const auto colon = path.find(':');
  if (colon == std::string::npos) return path;
  // The colon stays: "C:\Data" gives "C:".
  return path.substr(0, colon + 1);
}

void clsDrive::PopulateTree(const std::shared_ptr<iDirObj>& /*oContainer*/) {
  ScanFolder();
  ReadSpace();
}

}  // namespace bramblet
