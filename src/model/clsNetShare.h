// SPDX-License-Identifier: MIT
// clsNetShare: the node of a network share root (\\server\share). Its free space is read only
// when "Free Space" asks for network drives (2) at scan time, and then always counts in
// TotalSize; a share root has no parent.
#pragma once

#include "model/clsFolderWrapper.h"

namespace bramblet {

class clsNetShare final : public clsFolderWrapper {
 public:
  [[nodiscard]] NodeClass Class() const override { return NodeClass::Share; }
  [[nodiscard]] Currency TotalSize() const override { return oFolder_->TotalSize() + cyFreeSpace_; }
  // Always none: the inner folder is not asked, so a share never goes up or rescans.
  [[nodiscard]] std::shared_ptr<iDirObj> Parent() override { return nullptr; }
  [[nodiscard]] std::string Name() const override { return oFolder_->Name(); }
  void PopulateTree(const std::shared_ptr<iDirObj>& oContainer) override;
};

}  // namespace bramblet
