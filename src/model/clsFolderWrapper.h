// SPDX-License-Identifier: MIT
// clsFolderWrapper: what the drive node and the share node have in common. Each wraps one folder
// node that does the scanning and answers most members, and adds the free space and capacity of
// the volume holding it. The wrapper is the visible node of its folder's scan, so the root
// folder's children name the wrapper as their parent and the live root shows the wrapper, never
// the hidden inner folder node.
#pragma once

#include <memory>
#include <string>

#include "model/clsDir.h"

namespace bramblet {

class clsFolderWrapper : public iDirObj {
 public:
  [[nodiscard]] Currency OwnSize() const override { return oFolder_->OwnSize(); }
  [[nodiscard]] Currency ContentSize() const override { return oFolder_->ContentSize(); }
  [[nodiscard]] const ChildCollection* Children() const override { return oFolder_->Children(); }
  [[nodiscard]] std::string Path() const override { return oFolder_->Path(); }
  [[nodiscard]] std::size_t PathChars() const override { return oFolder_->PathChars(); }
  [[nodiscard]] const clsPath* PathRecord() const override { return oFolder_->PathRecord(); }
  void Init(std::string_view sPath, const std::shared_ptr<iDirObj>& oParent) override {
    oFolder_->Init(sPath, oParent);
  }
  void ParentLeaving() override { oFolder_->ParentLeaving(); }
  // Path, scanned total, own and content sizes, free space and the space in use that the scan
  // did not find (negative when the scan counted more than the volume reports in use, or when
  // the space was not read).
  [[nodiscard]] std::string ToolTip() const override;
  [[nodiscard]] double MostRecentDateAccess() const override {
    return oFolder_->MostRecentDateAccess();
  }
  [[nodiscard]] double MostRecentDateChange() const override {
    return oFolder_->MostRecentDateChange();
  }
  [[nodiscard]] PackedColour Colour() const override { return oFolder_->Colour(); }
  std::shared_ptr<iDirObj> ChildGrew(Currency cyGrowth, double dDate) override {
    return oFolder_->ChildGrew(cyGrowth, dDate);
  }

 protected:
  clsFolderWrapper() : oFolder_(std::make_shared<clsDir>()) {}

  // Scans the inner folder with this wrapper as the visible node.
  void ScanFolder();
  // Reads the volume's space into the two fields; each reading that fails leaves its field.
  void ReadSpace();

  const std::shared_ptr<clsDir> oFolder_;  // owned for the wrapper's whole life
  Currency cyFreeSpace_;
  Currency cyDriveSize_;
};

}  // namespace bramblet
