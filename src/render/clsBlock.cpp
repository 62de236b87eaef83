// SPDX-License-Identifier: MIT
#include "render/clsBlock.h"

#include <utility>

namespace bramblet {

// Overwrites every field, so a repeated call reuses the block: the caption is copied and the
// reference to the previous node dropped.
void clsBlock::Init(std::int32_t iLeft, std::int32_t iRight, std::int32_t iTop,
                    std::int32_t iBottom, std::string_view sCaption,
                    std::shared_ptr<iDirObj> oDir) {
  iLeft_ = iLeft;
  iRight_ = iRight;
  iTop_ = iTop;
  iBottom_ = iBottom;
  sCaption_.assign(sCaption);
  oDir_ = std::move(oDir);
}

}  // namespace bramblet
