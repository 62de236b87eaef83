// SPDX-License-Identifier: MIT
#include "model/clsGroup.h"

#include "model/modFormat.h"
#include "model/modMain.h"
#include "platform/EventPump.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace bramblet {

void clsGroup::Init(std::string_view sPath, const std::shared_ptr<iDirObj>& oParent) {
  oParent_ = oParent;
  const std::string slashed = SlashesToBackslashes(sPath);
  sPath_.assign(TrimSpaces(slashed));
}

std::string clsGroup::ToolTip() const { return sPath_ + ": " + FormatSize(cyContentSize_); }

bool clsGroup::HoldsMemberPath(const std::string& path) const {
  for (const auto& member : *oChildren_) {
    if (member->Path() == path) return true;
  }
  return false;
}

void clsGroup::PopulateTree(const std::shared_ptr<iDirObj>& oContainer) {
  // Kept alive until the scan returns, whatever handlers do to the shared state meanwhile.
  const std::shared_ptr<iDirObj> self = shared_from_this();
  const std::shared_ptr<iDirObj> visible = oContainer ? oContainer : self;

  cyOwnSize_ = Currency();
  cyContentSize_ = Currency();
  oChildren_ = std::make_unique<ChildCollection>();

  // Members fetched from elsewhere arrive together (the service may start them all now); a
  // request begun by a handler in the pumps below replaces this one and has ended those fetches,
  // so no further member is scanned then: the tree is no longer the one asked for.
  const std::uint64_t request = CurrentRequest();
  for (const std::string_view piece : SplitList(sPath_)) {
    FileSystemService().Prefetch(TrimSpaces(piece));
  }

  const std::string savedStatus = modMain().sStatus;
  modMain().sStatus = sPath_;
  PumpEvents();

  // sPath_ is not changed below, so the pieces stay valid.
  for (const std::string_view piece : SplitList(sPath_)) {
    if (CurrentRequest() != request) break;
    const std::shared_ptr<iDirObj> member = CreateTypedDirObj(TrimSpaces(piece), visible);
    // Two members naming the same place would be counted twice and cannot share a key.
    if (HoldsMemberPath(member->Path())) continue;
    member->PopulateTree(nullptr);
    oChildren_->Add(member);
    cyContentSize_ += member->TotalSize();
    modMain().oLiveRoot = visible;
  }

  modMain().sStatus = savedStatus;
}

}  // namespace bramblet
