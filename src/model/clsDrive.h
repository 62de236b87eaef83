// SPDX-License-Identifier: MIT
// clsDrive: the node of a drive root (on POSIX, the root of a mounted file system). Its free space
// and capacity are read right after every scan; whether the free space counts in TotalSize is
// decided by the setting "Free Space" at every call, so changing the option resizes drive blocks
// without a rescan.
#pragma once

#include "model/clsFolderWrapper.h"

namespace bramblet {

class clsDrive final : public clsFolderWrapper {
 public:
  [[nodiscard]] NodeClass Class() const override { return NodeClass::Drive; }
  // The scanned total, plus the free space while "Free Space" is above 0.
  [[nodiscard]] Currency TotalSize() const override;
  [[nodiscard]] std::shared_ptr<iDirObj> Parent() override { return oFolder_->Parent(); }
  // The path up to and including its first ":" ("C:"); a path without ":" (the POSIX root) is
  // its own label, so the root block carries one.
  [[nodiscard]] std::string Name() const override;
  void PopulateTree(const std::shared_ptr<iDirObj>& oContainer) override;
};

}  // namespace bramblet
