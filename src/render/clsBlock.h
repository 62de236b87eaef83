// SPDX-License-Identifier: MIT
// clsBlock: one rectangle of the last drawing, with the tooltip text to show over it and the node
// it stands for (none for a summary block).
//
// The block holds a counted reference to its node, so a node stays alive while a block refers to
// it, also after its tree has been replaced, until the registry is next cleared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "model/iDirObj.h"

namespace bramblet {

class clsBlock {
 public:
  // Stores the six values unchanged; left may exceed right (top bottom), and then the block
  // contains no point.
  void Init(std::int32_t iLeft, std::int32_t iRight, std::int32_t iTop, std::int32_t iBottom,
            std::string_view sCaption, std::shared_ptr<iDirObj> oDir);

  // All four edges belong to the block.
  [[nodiscard]] bool IsUnder(std::int32_t X, std::int32_t Y) const {
    return iLeft_ <= X && X <= iRight_ && iTop_ <= Y && Y <= iBottom_;
  }

  [[nodiscard]] const std::string& Caption() const { return sCaption_; }
  [[nodiscard]] const std::shared_ptr<iDirObj>& Object() const { return oDir_; }

  [[nodiscard]] std::int32_t Left() const { return iLeft_; }
  [[nodiscard]] std::int32_t Right() const { return iRight_; }
  [[nodiscard]] std::int32_t Top() const { return iTop_; }
  [[nodiscard]] std::int32_t Bottom() const { return iBottom_; }

 private:
  std::int32_t iLeft_ = 0;
  std::int32_t iRight_ = 0;
  std::int32_t iTop_ = 0;
  std::int32_t iBottom_ = 0;
  std::string sCaption_;
  std::shared_ptr<iDirObj> oDir_;
};

}  // namespace bramblet
