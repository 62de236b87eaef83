// SPDX-License-Identifier: MIT
#include "model/clsNetShare.h"

#include "platform/settings/SettingKeys.h"
#include "platform/settings/Settings.h"

namespace bramblet {
namespace {
// "Free Space" value "For local and network drives".
constexpr std::int16_t kFreeSpaceOfNetworkDrives = 2;
}  // namespace

void clsNetShare::PopulateTree(const std::shared_ptr<iDirObj>& /*oContainer*/) {
  ScanFolder();
  if (ReadSettingInt16(keys::kFreeSpace, keys::kFreeSpaceDefault) < kFreeSpaceOfNetworkDrives) {
    return;
  }
  ReadSpace();
}

}  // namespace bramblet
