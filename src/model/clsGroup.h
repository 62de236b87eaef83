// SPDX-License-Identifier: MIT
// clsGroup: several places scanned as one tree. Its path is a ";"-separated list; each piece
// becomes a member node (made by CreateDirObj from its text), scanned completely in list order,
// and the group sums their sizes. A group touches no file system itself and is always a root.
#pragma once

#include <memory>
#include <string>

#include "model/iDirObj.h"

namespace bramblet {

class clsGroup final : public iDirObj {
 public:
  [[nodiscard]] NodeClass Class() const override { return NodeClass::Group; }
  [[nodiscard]] Currency OwnSize() const override { return cyOwnSize_; }
  // The members' TotalSize as each was when its scan finished.
  [[nodiscard]] Currency ContentSize() const override { return cyContentSize_; }
  [[nodiscard]] Currency TotalSize() const override { return cyOwnSize_ + cyContentSize_; }
  // Always none; the stored parent is never reported.
  [[nodiscard]] std::shared_ptr<iDirObj> Parent() override { return nullptr; }
  [[nodiscard]] const ChildCollection* Children() const override { return oChildren_.get(); }
  [[nodiscard]] std::string Path() const override { return sPath_; }
  [[nodiscard]] std::string Name() const override { return sPath_; }
  // "/" becomes "\" and spaces around the whole list are removed; the separators and any
  // spaces around them stay, and a trailing "\" stays.
  void Init(std::string_view sPath, const std::shared_ptr<iDirObj>& oParent) override;
  void ParentLeaving() override { oParent_.reset(); }
  [[nodiscard]] std::string ToolTip() const override;
  // Members in list order; a member whose path equals an earlier member's path is skipped (file
  // names are case-sensitive here, so the comparison is exact).
  void PopulateTree(const std::shared_ptr<iDirObj>& oContainer) override;
  // 1 January 1920, whatever the members hold.
  [[nodiscard]] double MostRecentDateAccess() const override { return kFixedDate; }
  [[nodiscard]] double MostRecentDateChange() const override { return kFixedDate; }
  [[nodiscard]] PackedColour Colour() const override { return kWhite; }
  // A member read later adds what it grew by to the content (its dates are not kept).
  std::shared_ptr<iDirObj> ChildGrew(Currency cyGrowth, double /*dDate*/) override {
    cyContentSize_ += cyGrowth;
    return nullptr;
  }

  static constexpr double kFixedDate = 7306;

 private:
  [[nodiscard]] bool HoldsMemberPath(const std::string& path) const;

  std::weak_ptr<iDirObj> oParent_;
  std::unique_ptr<ChildCollection> oChildren_;  // none until PopulateTree
  std::string sPath_;
  Currency cyOwnSize_;
  Currency cyContentSize_;
};

}  // namespace bramblet
