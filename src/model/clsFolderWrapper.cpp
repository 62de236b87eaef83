// SPDX-License-Identifier: MIT
#include "model/clsFolderWrapper.h"

#include "model/modFormat.h"
#include "platform/FileSystem.h"

namespace bramblet {

// Combines the inner folder's scan with the volume's figures, which stay zero until read. With
// capacity 500, free space 200 and 250 scanned, 50 is unaccounted for.
std::string clsFolderWrapper::ToolTip() const {
  const Currency scanned = oFolder_->TotalSize();
  return oFolder_->Path() + ": " + FormatSize(scanned) + " [" + FormatSize(oFolder_->OwnSize()) +
         " in Files, " + FormatSize(oFolder_->ContentSize()) + " in sub-dirs, " +
         FormatSize(cyFreeSpace_) + " free (" + FormatSize(cyDriveSize_ - cyFreeSpace_ - scanned) +
         " unaccounted for)]";
}

void clsFolderWrapper::ScanFolder() {
  // Holds the wrapper alive during the scan, whose event handlers may drop other references; a
  // shared_ptr must already own it.
  const std::shared_ptr<iDirObj> self = shared_from_this();
  oFolder_->PopulateTree(self);
}

void clsFolderWrapper::ReadSpace() {
  const std::optional<DriveSpace> drive = FileSystemService().GetDrive(oFolder_->Path());
  // Earlier figures survive a failed reading.
  if (!drive) return;
  if (drive->freeSpace) cyFreeSpace_ = Currency::FromBytes(*drive->freeSpace);
  if (drive->totalSize) cyDriveSize_ = Currency::FromBytes(*drive->totalSize);
}

}  // namespace bramblet
