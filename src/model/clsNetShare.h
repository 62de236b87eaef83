// clsNetShare: the node of a network share root (\\server\share). Like the drive node it wraps a
// folder node that does the scanning, but its free space is read only when "Free Space" asks for
// network drives (2) at scan time, then always counts in TotalSize; a share root has no parent.
#pragma once

#include <memory>
#include <string>

#include "model/clsDir.h"

namespace bramblet {

class clsNetShare final : public iDirObj {
 public:
  clsNetShare();

  [[nodiscard]] std::int32_t Class() const override { return 3; }
  [[nodiscard]] Currency OwnSize() const override { return oFolder_->OwnSize(); }
  [[nodiscard]] Currency ContentSize() const override { return oFolder_->ContentSize(); }
  [[nodiscard]] Currency TotalSize() const override { return oFolder_->TotalSize() + cyFreeSpace_; }
  // Always none: the inner folder is not asked, so a share never goes up or rescans.
  [[nodiscard]] std::shared_ptr<iDirObj> Parent() override { return nullptr; }
  [[nodiscard]] const ChildCollection* Children() const override { return oFolder_->Children(); }
  [[nodiscard]] const std::string& Path() const override { return oFolder_->Path(); }
  [[nodiscard]] std::string Name() const override { return oFolder_->Name(); }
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
  const std::shared_ptr<clsDir> oFolder_;  // owned for the share node's whole life
  Currency cyFreeSpace_;
  Currency cyDriveSize_;
};

}  // namespace bramblet
