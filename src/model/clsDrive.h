// clsDrive: the node of a drive root (on POSIX, the root of a mounted file system). It wraps a
// folder node that does the scanning, and adds the drive's free space and capacity, read right
// after the scan. Whether the free space counts in TotalSize is decided by the setting
// "Free Space" at every call, so changing the option resizes drive blocks without a rescan.
#pragma once

#include <memory>
#include <string>

#include "model/clsDir.h"

namespace bramblet {

class clsDrive final : public iDirObj {
 public:
  clsDrive();

  [[nodiscard]] std::int32_t Class() const override { return 2; }
  [[nodiscard]] Currency OwnSize() const override { return oFolder_->OwnSize(); }
  [[nodiscard]] Currency ContentSize() const override { return oFolder_->ContentSize(); }
  // The scanned total, plus the free space while "Free Space" is above 0.
  [[nodiscard]] Currency TotalSize() const override;
  [[nodiscard]] std::shared_ptr<iDirObj> Parent() override { return oFolder_->Parent(); }
  [[nodiscard]] const ChildCollection* Children() const override { return oFolder_->Children(); }
  [[nodiscard]] const std::string& Path() const override { return oFolder_->Path(); }
  // The path up to and including its first ":" ("C:"); a path without ":" (the POSIX root) is
  // its own label, so the root block carries one.
  [[nodiscard]] std::string Name() const override;
  void Init(std::string_view sPath, const std::shared_ptr<iDirObj>& oParent) override {
    oFolder_->Init(sPath, oParent);
  }
  void ParentLeaving() override { oFolder_->ParentLeaving(); }
  [[nodiscard]] std::string ToolTip() const override;
  void PopulateTree(const std::shared_ptr<iDirObj>& oContainer) override;
  [[nodiscard]] double MostRecentDateAccess() const override {
    return oFolder_->MostRecentDateAccess();
  }
  [[nodiscard]] double MostRecentDateChange() const override {
    return oFolder_->MostRecentDateChange();
  }
  [[nodiscard]] PackedColour Colour() const override { return oFolder_->Colour(); }

 private:
  const std::shared_ptr<clsDir> oFolder_;  // owned for the drive node's whole life
  Currency cyFreeSpace_;
  Currency cyDriveSize_;
};

// The drive tooltip shared by drive and share nodes: path, scanned total, own and content
// sizes, free space and the space in use that the scan did not find (negative when the scan
// counted more than the drive reports, or when the space was not read).
[[nodiscard]] std::string DriveToolTip(const iDirObj& folder, Currency cyFreeSpace,
                                       Currency cyDriveSize);

// Reads the drive holding `path` into the two fields; each reading that fails leaves its field.
void ReadDriveSpace(const std::string& path, Currency& cyFreeSpace, Currency& cyDriveSize);

}  // namespace bramblet
