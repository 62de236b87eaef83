#include "model/clsDrive.h"

#include "model/modFormat.h"
#include "platform/FileSystem.h"
#include "platform/SettingKeys.h"
#include "platform/Settings.h"

namespace bramblet {

clsDrive::clsDrive() : oFolder_(std::make_shared<clsDir>()) {}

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
  return path.substr(0, colon + 1);
}

std::string clsDrive::ToolTip() const {
  return DriveToolTip(*oFolder_, cyFreeSpace_, cyDriveSize_);
}

void clsDrive::PopulateTree(const std::shared_ptr<iDirObj>& /*oContainer*/) {
  // The drive node is the visible node of its folder's scan: the root folder's children name it
  // as their parent and the live root shows it, never the inner folder node.
  const std::shared_ptr<iDirObj> self = shared_from_this();
  oFolder_->PopulateTree(self);
  ReadDriveSpace(oFolder_->Path(), cyFreeSpace_, cyDriveSize_);
}

std::string DriveToolTip(const iDirObj& folder, Currency cyFreeSpace, Currency cyDriveSize) {
  const Currency scanned = folder.TotalSize();
  return folder.Path() + ": " + FormatSize(scanned) + " [" + FormatSize(folder.OwnSize()) +
         " in Files, " + FormatSize(folder.ContentSize()) + " in sub-dirs, " +
         FormatSize(cyFreeSpace) + " free (" + FormatSize(cyDriveSize - cyFreeSpace - scanned) +
         " unaccounted for)]";
}

void ReadDriveSpace(const std::string& path, Currency& cyFreeSpace, Currency& cyDriveSize) {
  const std::optional<DriveSpace> drive = FileSystemService().GetDrive(path);
  if (!drive) return;
  if (drive->freeSpace) cyFreeSpace = Currency::FromBytes(*drive->freeSpace);
  if (drive->totalSize) cyDriveSize = Currency::FromBytes(*drive->totalSize);
}

}  // namespace bramblet
