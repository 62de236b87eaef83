#include "model/clsNetShare.h"

#include "model/clsDrive.h"
#include "platform/SettingKeys.h"
#include "platform/Settings.h"

namespace bramblet {
namespace {
// "Free Space" value "For local and network drives".
constexpr std::int16_t kFreeSpaceOfNetworkDrives = 2;
}  // namespace

clsNetShare::clsNetShare() : oFolder_(std::make_shared<clsDir>()) {}

std::string clsNetShare::ToolTip() const {
  return DriveToolTip(*oFolder_, cyFreeSpace_, cyDriveSize_);
}

void clsNetShare::PopulateTree(const std::shared_ptr<iDirObj>& /*oContainer*/) {
  // The share node is the visible node of its folder's scan (parent of the root's children,
  // what the live root shows).
  const std::shared_ptr<iDirObj> self = shared_from_this();
  oFolder_->PopulateTree(self);
  if (ReadSettingInt16(keys::kFreeSpace, keys::kFreeSpaceDefault) < kFreeSpaceOfNetworkDrives) {
    return;
  }
  ReadDriveSpace(oFolder_->Path(), cyFreeSpace_, cyDriveSize_);
}

}  // namespace bramblet
